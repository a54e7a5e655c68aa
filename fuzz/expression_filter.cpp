// Filter text over a fixed MEMORY table: the filter is parsed and the cursor
// walked over every row it lets through, or an error is raised: an engine
// error, or one of the platform's arithmetic and conversion errors, which the
// value nodes pass through (the square root of a negative number, a text that
// is no date). Never a crash, a hang or a sanitizer report. The first byte
// chooses the filter options.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/LocalEngine.h"

namespace {

// Made once and kept until the process ends (never destroyed, so that nothing
// runs after the engine's own globals are gone).
nvltest::TDataSet& Table() {
  static nvl::TNVLLocalSession* session = nullptr;
  static nvltest::TDataSet* ds = nullptr;
  if (ds) return *ds;
  nvl::InitializeEngine();
  nvl::ExpressionFactory = &nvl::TNVLSQLExpression::Make;
  session = nvltest::ConnectedSession("MEMORY").release();
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  nvltest::AddField(fields, "I", nvl::aftInteger);
  nvltest::AddField(fields, "D", nvl::aftDouble);
  nvltest::AddField(fields, "S", nvl::aftString, 8);
  nvltest::AddField(fields, "DT", nvl::aftDate);
  nvltest::AddField(fields, "C", nvl::aftMemo);
  {
    nvltest::TDataSet create(*session, "F");
    create.Create(fields, indexes, constraints);
  }
  ds = new nvltest::TDataSet(*session, "F");
  ds->Open();
  const char* texts[] = {"ab", "AB", nullptr, "b%_", "x"};
  for (int i = 0; i < 5; ++i) {
    ds->Append();
    if (i != 2) ds->SetInt("I", int64_t{i} * 1000000000 - 2000000000);
    nvl::TNVLVariant v;
    if (i != 3) v.SetDataAsDouble(i * 0.5 - 1);
    ds->Cursor.SetFieldValue(v, ds->FieldNo("D"), false, ds->Buffer);
    if (texts[i]) ds->SetText("S", texts[i]);
    nvl::TNVLVariant day;
    if (i != 1) day.SetDataAsNVLDate(730000 + i);
    ds->Cursor.SetFieldValue(day, ds->FieldNo("DT"), false, ds->Buffer);
    if (i % 2) ds->WriteBlob("C", std::string("memo ") + std::to_string(i));
    ds->Post();
  }
  return *ds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  nvltest::TDataSet& ds = Table();
  const std::string filter(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    ds.Cursor.ActivateFilters(filter, (data[0] & 1) != 0, (data[0] & 2) != 0);
    for (bool ok = ds.First(); ok; ok = ds.Next()) {
    }
  } catch (const nvl::ENVLException&) {
  } catch (const vcl::EIntError&) {
  } catch (const vcl::EMathError&) {
  } catch (const vcl::EConvertError&) {
  }
  ds.Cursor.DeactivateFilters();
  return 0;
}
