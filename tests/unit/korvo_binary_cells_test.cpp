#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvo/binary_cells_internal.h"
#include "korvo/text/time_text_internal.h"

namespace {

using namespace korvo::internal;

ColumnPlan PlanOf(std::vector<Oid> types) {
  ColumnPlan plan;
  plan.types = std::move(types);
  return plan;
}

TEST(KorvoBinaryCells, FormsOnlyWhereTheSessionsTextFollowsFromThem) {
  using F = BinaryForm;
  const struct {
    std::vector<Oid> types;  // int4, text, bool, date, timestamptz, numeric
    const char* date_style;
    const char* time_zone;
    std::vector<F> forms;
  } cases[] = {
      {{23, 25, 1043, 16, 21, 20},
       nullptr,
       nullptr,
       {F::kInt4, F::kText, F::kText, F::kBool, F::kInt2, F::kInt8}},
      {{1082, 1114, 1184}, "ISO, MDY", "Etc/UTC", {F::kDate, F::kTimestamp, F::kTimestampTz}},
      {{1082, 1114}, "ISO, DMY", "Europe/Berlin", {F::kDate, F::kTimestamp}},
      // A zone with other offsets: the server's text says which, binary not.
      {{23, 1184}, "ISO, MDY", "Europe/Berlin", {}},
      {{1184}, "ISO, MDY", nullptr, {}},
      {{1082}, "SQL, DMY", "UTC", {}},
      {{1114}, nullptr, "UTC", {}},
      // numeric, float8: no form of theirs gives their cell.
      {{23, 1700}, "ISO, MDY", "UTC", {}},
      {{701}, "ISO, MDY", "UTC", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BinaryForms(PlanOf(c.types), {c.date_style, c.time_zone}), c.forms)
        << (c.date_style ? c.date_style : "-") << " " << (c.time_zone ? c.time_zone : "-");
  }
}

// The later results of a read fit its forms while their columns' types
// give the same forms, whatever the session's settings are by then.
TEST(KorvoBinaryCells, FormsFitTheColumnsTheyWereChosenFor) {
  using F = BinaryForm;
  const std::vector<F> forms = {F::kInt4, F::kText, F::kTimestampTz};
  const struct {
    std::vector<Oid> types;
    bool fit;
  } cases[] = {
      {{23, 25, 1184}, true},
      {{23, 1043, 1184}, true},   // varchar in place of text: the same cells
      {{20, 25, 1184}, false},    // int4 became int8
      {{23, 25, 1114}, false},    // timestamptz became timestamp
      {{23, 1700, 1184}, false},  // a type without a form
      {{23, 25}, false},
      {{23, 25, 1184, 23}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormsFit(PlanOf(c.types), forms), c.fit) << ::testing::PrintToString(c.types);
  }
}

TEST(KorvoBinaryCells, CellsAreTheTextForms) {
  const auto utc_zone = FindZone("Etc/UTC");
  ASSERT_NE(utc_zone, nullptr);
  using F = BinaryForm;
  using namespace std::string_literals;
  const struct {
    F form;
    std::string bytes;
    std::string cell;  // empty: the bytes are the cell
  } cases[] = {
      {F::kInt2, "\xff\xff"s, "-1"},
      {F::kInt4, "\x80\x00\x00\x00"s, "-2147483648"},
      {F::kInt8, "\x7f\xff\xff\xff\xff\xff\xff\xff"s, "9223372036854775807"},
      {F::kBool, "\x01"s, "true"},
      {F::kBool, "\x00"s, "false"},
      {F::kText, "l\x00b"s, ""},
      {F::kDate, "\x00\x00\x00\x00"s, "2000-01-01 00:00:00 +0000 +0000"},
      {F::kDate, "\xff\xff\xff\xff"s, "1999-12-31 00:00:00 +0000 +0000"},
      {F::kDate, "\x7f\xff\xff\xff"s, "infinity"},
      {F::kDate, "\x80\x00\x00\x00"s, "-infinity"},
      // -1 µs, and 1 BC (year 0) at noon and a half second.
      {F::kTimestamp, "\xff\xff\xff\xff\xff\xff\xff\xff"s,
       "1999-12-31 23:59:59.999999 +0000 +0000"},
      {F::kTimestamp, "\xff\x1f\xc6\x47\x2a\xa4\x71\x20"s, "0000-01-01 12:00:00.5 +0000 +0000"},
      {F::kTimestamp, "\x80\x00\x00\x00\x00\x00\x00\x00"s, "-infinity"},
      {F::kTimestampTz, "\x00\x00\x00\x00\x00\x0f\x42\x40"s, "2000-01-01 00:00:01 +0000 UTC"},
      {F::kTimestampTz, "\x7f\xff\xff\xff\xff\xff\xff\xff"s, "infinity"},
  };
  for (const auto& c : cases) {
    ZoneMemo session(utc_zone.get());
    std::string out = "x";
    EXPECT_EQ(AppendBinaryCell(out, c.form, c.bytes, session), !c.cell.empty()) << c.cell;
    EXPECT_EQ(out, "x" + c.cell);
  }
}

}  // namespace
