/*
 * Turns floating-point amounts into Currency's scaled integer by way of Round.
 */
#include "platform/rtl/Currency.h"

#include "platform/rtl/Math.h"

namespace vcl {

Currency Currency::FromDouble(long double amount) {
  return Currency{Round(amount * static_cast<long double>(Scale))};
}

}  // namespace vcl
