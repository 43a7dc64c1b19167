// Rows read in the server's binary form where that gives the very cells its
// text does: the server then spends no time writing the values out (a
// timestamptz costs it more than the rest of a row), and the client none
// reading the text back. Internal to korvo.
#ifndef KORVO_BINARY_CELLS_INTERNAL_H_
#define KORVO_BINARY_CELLS_INTERNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvo/result_rows_internal.h"

namespace korvo::internal {

enum class BinaryForm : uint8_t {
  kText,
  kInt2,
  kInt4,
  kInt8,
  kBool,
  kDate,
  kTimestamp,
  kTimestampTz
};

// The settings of the session that the text of its values depends on, as
// the server reports them (may be null).
struct SessionText {
  const char* date_style = nullptr;
  const char* time_zone = nullptr;
};

// Those of the connection, as last reported.
SessionText SessionTextOf(PGconn* pg);

// The binary form of each of the plan's columns, parallel to its names, when
// every one has a form that gives its cell exactly under these settings:
// dates and times need DateStyle ISO, and a timestamptz a TimeZone that is
// always at offset 0 (the binary form carries no offset). Else empty.
std::vector<BinaryForm> BinaryForms(const ColumnPlan& plan, const SessionText& session);

// Whether forms (of BinaryForms) are those of the plan's column types: the
// columns a read's later results have are the ones it chose the forms for.
bool FormsFit(const ColumnPlan& plan, const std::vector<BinaryForm>& forms);

// Appends the cell of a value in binary form, the same as AppendConverted
// gives for its text, and returns true; or returns false for a value that
// is its own cell (text). session is the session's time zone.
bool AppendBinaryCell(std::string& out, BinaryForm form, std::string_view value, ZoneMemo& session);

}  // namespace korvo::internal

#endif  // KORVO_BINARY_CELLS_INTERNAL_H_
