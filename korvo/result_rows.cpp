#include "korvo/result_rows_internal.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "json/writer.h"
#include "korvo/text/time_text_internal.h"
#include "korvo/type_oids_internal.h"

namespace korvo::internal {
namespace {

Kind KindOf(Oid type) {
  switch (type) {
    case oid::kBool:
      return Kind::kBool;
    case oid::kBytea:
      return Kind::kBytea;
    case oid::kFloat4:
    case oid::kFloat8:
      return Kind::kFloat;
    case oid::kDate:
      return Kind::kDate;
    case oid::kTime:
      return Kind::kTime;
    case oid::kTimestamp:
      return Kind::kTimestamp;
    case oid::kTimestampTz:
      return Kind::kTimestampTz;
    case oid::kTimeTz:
      return Kind::kTimeTz;
    default:
      return Kind::kText;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values stay within 0 to 255, at most three digits, so the buffer cannot run out. The caller's
// first flag lasts for one whole bytea value and puts blanks between bytes, not before the first.
void AppendByte(std::string& out, bool& first, unsigned value) {
  if (!first) out.push_back(' ');
  first = false;
  char digits[4];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
}

// bytea in the hex output format ("\x01ff") or the older escape format.
bool AppendBytes(std::string& out, std::string_view text) {
  out.push_back('[');
  bool first = true;
  if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') {
    // The prefix takes two characters and each byte two more, so an odd length means half a byte.
    // As an example, "\x01ff" becomes "[1 255]".
    if (text.size() % 2 != 0) return false;
    out.reserve(out.size() + (text.size() - 2) * 2);
    for (size_t i = 2; i < text.size(); i += 2) {
      int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
      if (hi < 0 || lo < 0) return false;
      AppendByte(out, first, static_cast<unsigned>(hi * 16 + lo));
    }
  } else {
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\\') {
        // A doubled backslash stands for one: c already holds it, so only the second is skipped.
        if (i + 1 < text.size() && text[i + 1] == '\\') {
          ++i;
        } else if (text.size() - i >= 4) {
          // A backslash and three octal digits make one byte: "\377" is 3*64 + 7*8 + 7 = 255. The
          // length test above keeps text[i + 3] in range, and the loop's own step completes the
          // move past all four characters.
          unsigned v = 0;
          for (size_t k = 1; k <= 3; ++k) {
            char d = text[i + k];
            if (d < '0' || d > '7') return false;
            v = v * 8 + static_cast<unsigned>(d - '0');
          }
          c = static_cast<unsigned char>(v);
          i += 3;
        } else {
          return false;
        }
      }
      AppendByte(out, first, c);
    }
  }
  out.push_back(']');
  return true;
}

bool AppendFloat(std::string& out, std::string_view text) {
  double value = 0;
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && digits[0] == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  out.append(jsonio::FormatFloat(negative ? -value : value));
  return true;
}

}  // namespace

bool AppendConverted(std::string& out, Kind kind, std::string_view text, ZoneMemo& session) {
  size_t start = out.size();
  bool converted = false;
  switch (kind) {
    case Kind::kText:
      return false;
    case Kind::kBool:
      if (text == "t") {
        out.append("true");
        return true;
      }
      if (text == "f") {
        out.append("false");
        return true;
      }
      return false;
    case Kind::kBytea:
      converted = AppendBytes(out, text);
      break;
    case Kind::kFloat:
      converted = AppendFloat(out, text);
      break;
    case Kind::kDate:
      converted = AppendDate(out, text);
      break;
    case Kind::kTime:
      converted = AppendTime(out, text);
      break;
    case Kind::kTimestamp:
      converted = AppendTimestamp(out, text);
      break;
    case Kind::kTimestampTz:
      converted = AppendTimestampTz(out, text, session);
      break;
    case Kind::kTimeTz:
      converted = AppendTimeTz(out, text);
      break;
  }
  // A partly written form (bytea that turned out malformed) is taken back.
  if (!converted) out.resize(start);
  return converted;
}

ColumnPlan PlanColumns(const PGresult* res) {
  int ncols = PQnfields(res);
  struct Column {
    std::string name;
    int index;
    Oid type;
  };
  std::vector<Column> columns;
  columns.reserve(static_cast<size_t>(ncols));
  for (int i = 0; i < ncols; ++i) {
    columns.push_back({PQfname(res, i), i, PQftype(res, i)});
  }
  std::stable_sort(columns.begin(), columns.end(),
                   [](const Column& a, const Column& b) { return a.name < b.name; });
  ColumnPlan plan;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i + 1 < columns.size() && columns[i + 1].name == columns[i].name) {
      continue;
    }
    const Kind kind = KindOf(columns[i].type);
    plan.zoned = plan.zoned || kind == Kind::kTimestampTz;
    plan.names.push_back(std::move(columns[i].name));
    plan.index.push_back(columns[i].index);
    plan.kinds.push_back(kind);
    plan.types.push_back(columns[i].type);
  }
  return plan;
}

// A null name counts as the empty one, and resolved tells a first call from a repeated empty name.
// Whatever FindZone gave is reused until the name changes. The pointer returned is borrowed from
// zone, so it should not be kept past a call with another name.
const TzZone* ZoneCache::Get(const char* timezone) {
  std::string_view wanted = timezone != nullptr ? timezone : "";
  if (!resolved || wanted != name) {
    name.assign(wanted);
    zone = FindZone(name);
    resolved = true;
  }
  return zone.get();
}

OptionalRows ReadRows(const PGresult* res, ZoneCache& zones, const char* session_tz) {
  int nrows = PQntuples(res);
  if (nrows <= 0) return std::nullopt;
  // Every row map is filled in key order with an end hint.
  ColumnPlan plan = PlanColumns(res);
  ZoneMemo session(plan.zoned ? zones.Get(session_tz) : nullptr);

  Rows rows;
  rows.reserve(static_cast<size_t>(nrows));
  std::string converted;
  for (int r = 0; r < nrows; ++r) {
    AssRow& row = rows.emplace_back();
    for (size_t c = 0; c < plan.names.size(); ++c) {
      int col = plan.index[c];
      if (PQgetisnull(res, r, col)) {
        row.emplace_hint(row.end(), plan.names[c], Value(boost::json::string_view("<nil>")));
        continue;
      }
      std::string_view text(PQgetvalue(res, r, col), static_cast<size_t>(PQgetlength(res, r, col)));
      converted.clear();
      if (AppendConverted(converted, plan.kinds[c], text, session)) text = converted;
      row.emplace_hint(row.end(), plan.names[c],
                       Value(boost::json::string_view(text.data(), text.size())));
    }
  }
  return rows;
}

}  // namespace korvo::internal
