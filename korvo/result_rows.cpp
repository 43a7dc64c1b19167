#include "korvo/result_rows_internal.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "json/writer.h"
#include "korvo/text/time_text_internal.h"

namespace korvo::internal {
namespace {

// Type OIDs from the server's catalog (pg_type.dat); stable across versions.
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kDate = 1082;
constexpr Oid kTime = 1083;
constexpr Oid kTimestamp = 1114;
constexpr Oid kTimestampTz = 1184;
constexpr Oid kTimeTz = 1266;

// Integers arrive as their decimal digits already, which is their text
// form, so they are kept as text like every type without a conversion.
enum class Kind { kText, kBool, kBytea, kFloat, kDate, kTime, kTimestamp,
                  kTimestampTz, kTimeTz };

Kind KindOf(Oid type) {
  switch (type) {
    case kBool: return Kind::kBool;
    case kBytea: return Kind::kBytea;
    case kFloat4:
    case kFloat8: return Kind::kFloat;
    case kDate: return Kind::kDate;
    case kTime: return Kind::kTime;
    case kTimestamp: return Kind::kTimestamp;
    case kTimestampTz: return Kind::kTimestampTz;
    case kTimeTz: return Kind::kTimeTz;
    default: return Kind::kText;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
        if (i + 1 < text.size() && text[i + 1] == '\\') {
          ++i;
        } else if (text.size() - i >= 4) {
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
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(),
                                   value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  out.append(jsonio::FormatFloat(negative ? -value : value));
  return true;
}

Value Convert(Kind kind, std::string_view text, const TzZone* session) {
  std::string out;
  bool converted = false;
  switch (kind) {
    case Kind::kText:
      return Value(boost::json::string_view(text.data(), text.size()));
    case Kind::kBool:
      if (text == "t") return Value(boost::json::string_view("true"));
      if (text == "f") return Value(boost::json::string_view("false"));
      break;
    case Kind::kBytea: converted = AppendBytes(out, text); break;
    case Kind::kFloat: converted = AppendFloat(out, text); break;
    case Kind::kDate: converted = AppendDate(out, text); break;
    case Kind::kTime: converted = AppendTime(out, text); break;
    case Kind::kTimestamp: converted = AppendTimestamp(out, text); break;
    case Kind::kTimestampTz:
      converted = AppendTimestampTz(out, text, session);
      break;
    case Kind::kTimeTz: converted = AppendTimeTz(out, text); break;
  }
  if (!converted) out.assign(text);
  return Value(boost::json::string_view(out.data(), out.size()));
}

struct Column {
  std::string name;
  int index;
  Kind kind;
};

}  // namespace

const TzZone* ZoneCache::Get(const char* timezone) {
  std::string_view wanted = timezone != nullptr ? timezone : "";
  if (!resolved || wanted != name) {
    name.assign(wanted);
    zone = FindZone(name);
    resolved = true;
  }
  return zone.get();
}

OptionalRows ReadRows(const PGresult* res, ZoneCache& zones,
                      const char* session_tz) {
  int nrows = PQntuples(res);
  if (nrows <= 0) return std::nullopt;
  int ncols = PQnfields(res);

  // Columns sorted by name, one per name (the later column wins), so that
  // every row map is filled in key order with an end hint.
  std::vector<Column> columns;
  columns.reserve(static_cast<size_t>(ncols));
  bool zoned = false;
  for (int i = 0; i < ncols; ++i) {
    Kind kind = KindOf(PQftype(res, i));
    zoned = zoned || kind == Kind::kTimestampTz;
    columns.push_back({PQfname(res, i), i, kind});
  }
  std::stable_sort(columns.begin(), columns.end(),
                   [](const Column& a, const Column& b) { return a.name < b.name; });
  std::vector<Column> unique;
  unique.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i + 1 < columns.size() && columns[i + 1].name == columns[i].name) {
      continue;
    }
    unique.push_back(std::move(columns[i]));
  }
  const TzZone* session = zoned ? zones.Get(session_tz) : nullptr;

  Rows rows;
  rows.reserve(static_cast<size_t>(nrows));
  for (int r = 0; r < nrows; ++r) {
    AssRow& row = rows.emplace_back();
    for (const Column& col : unique) {
      if (PQgetisnull(res, r, col.index)) {
        row.emplace_hint(row.end(), col.name,
                         Value(boost::json::string_view("<nil>")));
        continue;
      }
      std::string_view text(PQgetvalue(res, r, col.index),
                            static_cast<size_t>(PQgetlength(res, r, col.index)));
      row.emplace_hint(row.end(), col.name, Convert(col.kind, text, session));
    }
  }
  return rows;
}

}  // namespace korvo::internal
