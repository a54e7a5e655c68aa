// The data-changing statements: values stored into columns of every type, and
// (further below) INSERT, UPDATE and DELETE against SQLite.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLSQLDML.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/TableFixture.h"

namespace {

using nvltest::CodeOf;

// One engine value made by a setter.
struct TValue {
  std::string Shown;
  std::function<void(nvl::TNVLVariant&)> Set;
};

TValue Int(int64_t v) {
  return {std::to_string(v), [v](nvl::TNVLVariant& x) { x.SetDataAsSignedInt64(v); }};
}
TValue Int32(int32_t v) {
  return {std::to_string(v), [v](nvl::TNVLVariant& x) { x.SetDataAsSignedInt32(v); }};
}
TValue Real(double v) {
  return {std::to_string(v), [v](nvl::TNVLVariant& x) { x.SetDataAsDouble(v); }};
}
TValue Text(const std::string& v) {
  return {"'" + v + "'", [v](nvl::TNVLVariant& x) { x.SetDataAsString(v); }};
}
TValue Null() {
  return {"NULL", [](nvl::TNVLVariant& x) { x.SetNull(nvl::bftSignedInt32); }};
}

struct TValueCase {
  const char* Column;
  TValue Value;
  // The stored value as the field's text ("NULL" for null), or empty when
  // `Error` is expected.
  std::string Stored;
  int32_t Error = 0;
};

class StoredValues : public nvltest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(nvltest::TStore::Memory);
    T = NewTable("VALS");
    struct {
      const char* Name;
      nvl::TNVLAdvancedFieldType Type;
      int32_t Size;
    } columns[] = {{"I", nvl::aftInteger, 0},   {"SI", nvl::aftSmallint, 0}, {"SH", nvl::aftShortint, 0},
                   {"BY", nvl::aftByte, 0},     {"W", nvl::aftWord, 0},      {"CA", nvl::aftCardinal, 0},
                   {"L", nvl::aftLargeint, 0},  {"D", nvl::aftDouble, 0},    {"B", nvl::aftBoolean, 0},
                   {"S", nvl::aftString, 10},   {"M", nvl::aftMemo, 0},      {"BL", nvl::aftBlob, 0},
                   {"DT", nvl::aftDate, 0}};
    for (const auto& c : columns) T->AdvFieldDefs().Add(c.Name, c.Type, c.Size, false);
    T->CreateTable();
    T->Open();
  }

  nvl::TNVLTable* T = nullptr;
};

TEST_F(StoredValues, EachColumnTypeStoresItsValueOrRefusesIt) {
  const std::vector<TValueCase> cases = {
      {"I", Int32(-2147483647 - 1), "-2147483648"},
      {"I", Int(3000000000LL), "", 30730},
      {"I", Text("12"), "12"},
      {"I", Text("abc"), "", 30051},
      {"I", Real(1e20), "", 30730},
      {"I", Null(), "NULL"},
      {"I", Text(""), "NULL"},
      {"SI", Int(70000), "", 30730},
      {"SI", Int(-32768), "-32768"},
      {"SH", Int(128), "", 30730},
      {"SH", Int(-128), "-128"},
      {"BY", Int(255), "255"},
      {"BY", Int(256), "", 30730},
      {"BY", Int(-1), "", 30730},
      {"BY", Text("300"), "", 30730},
      {"W", Int(65536), "", 30730},
      {"W", Int(65535), "65535"},
      {"CA", Int(4294967295LL), "4294967295"},
      {"CA", Int(-1), "", 30730},
      {"L", Int(3000000000LL), "3000000000"},
      {"L", Text("-9000000000"), "-9000000000"},
      {"D", Text("1.5"), "1.5"},
      {"D", Text("abc"), "", 30051},
      {"D", Int(7), "7"},
      {"S", Int(42), "42"},
      {"S", Null(), "NULL"},
      {"M", Int(42), "42"},
      {"M", Text("some text"), "some text"},
      {"BL", Text("abc"), "abc"},
      {"DT", Text("abc"), "", 30051},
  };
  for (const TValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " <- " + c.Value.Shown);
    nvl::TNVLVariant v;
    c.Value.Set(v);
    T->Insert();
    vcl::TField* f = T->FieldByName(c.Column);
    const int32_t code = CodeOf([&] { nvl::SetNVLVariantIntoField(&v, f); });
    EXPECT_EQ(code, c.Error);
    if (code == 0) {
      T->Post();
      EXPECT_EQ(f->IsNull() ? "NULL" : f->AsString(), c.Stored);
    } else {
      T->Cancel();
    }
  }
  EXPECT_EQ(CodeOf([&] {
              T->Insert();
              nvl::SetNVLVariantIntoField(nullptr, T->FieldByName("I"));
            }),
            30359);
  T->Cancel();
}

// The statements change disk tables inside a batch: the batch's end writes
// the rows, a cancel drops every row of the batch.
TEST_F(StoredValues, ABatchOnADiskTableIsWrittenAtItsEndOrDroppedByACancel) {
  UseStore(nvltest::TStore::Disk);
  nvl::TNVLTable* t = NewTable("B");
  t->AdvFieldDefs().Add("A", nvl::aftInteger, 0, false);
  t->CreateTable();
  t->Open();
  auto insert = [&](int n) {
    for (int i = 0; i < n; ++i) {
      t->Insert();
      t->FieldByName("A")->SetAsInteger(i);
      t->Post();
    }
  };
  t->Handle()->BeginBatchUpdate();
  insert(3);
  t->Handle()->EndBatchUpdate();
  t->Handle()->BeginBatchUpdate();
  insert(5);
  t->Handle()->CancelBatchUpdate();
  t->Close();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 3);
  insert(1);
  t->Close();
  t->Open();
  EXPECT_EQ(t->RecordCount(), 4);
}

}  // namespace
