#include "korvo/binary_cells_internal.h"

#include <array>
#include <charconv>
#include <cstring>

#include "korvo/text/time_binary_internal.h"
#include "korvo/type_oids_internal.h"

namespace korvo::internal {
namespace {

// Names of zones at offset 0 for all time in every time-zone database.
constexpr std::array<std::string_view, 10> kZeroZones = {
    "UTC",     "Etc/UTC",   "GMT",           "Etc/GMT", "UCT",
    "Etc/UCT", "Universal", "Etc/Universal", "Zulu",    "Etc/Zulu"};

bool ZeroZone(const char* name) {
  if (name == nullptr) return false;
  for (std::string_view zone : kZeroZones) {
    if (zone == name) return true;
  }
  return false;
}

bool IsoDates(const char* date_style) {
  return date_style != nullptr && std::string_view(date_style).starts_with("ISO");
}

// The types with a binary form, and whether their text needs the settings.
struct Known {
  Oid type;
  BinaryForm form;
  bool dated;
  bool zoned;
};

constexpr Known kKnown[] = {
    {oid::kText, BinaryForm::kText, false, false},
    {oid::kVarchar, BinaryForm::kText, false, false},
    {oid::kInt2, BinaryForm::kInt2, false, false},
    {oid::kInt4, BinaryForm::kInt4, false, false},
    {oid::kInt8, BinaryForm::kInt8, false, false},
    {oid::kBool, BinaryForm::kBool, false, false},
    {oid::kDate, BinaryForm::kDate, true, false},
    {oid::kTimestamp, BinaryForm::kTimestamp, true, false},
    {oid::kTimestampTz, BinaryForm::kTimestampTz, true, true},
};

const Known* KnownForm(Oid type) {
  for (const Known& known : kKnown) {
    if (known.type == type) return &known;
  }
  return nullptr;
}

// The big-endian integer of N bytes at p.
template <typename T>
T BigEndian(const char* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    v = static_cast<U>((v << 8) | static_cast<unsigned char>(p[i]));
  }
  return static_cast<T>(v);
}

template <typename T>
bool AppendInteger(std::string& out, std::string_view value) {
  if (value.size() != sizeof(T)) return false;
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, BigEndian<T>(value.data()));
  out.append(digits, r.ptr);
  return true;
}

}  // namespace

SessionText SessionTextOf(PGconn* pg) {
  return {PQparameterStatus(pg, "DateStyle"), PQparameterStatus(pg, "TimeZone")};
}

std::vector<BinaryForm> BinaryForms(const ColumnPlan& plan, const SessionText& session) {
  std::vector<BinaryForm> forms;
  forms.reserve(plan.types.size());
  for (Oid type : plan.types) {
    const Known* known = KnownForm(type);
    if (known == nullptr) return {};
    if (known->dated && !IsoDates(session.date_style)) return {};
    if (known->zoned && !ZeroZone(session.time_zone)) return {};
    forms.push_back(known->form);
  }
  return forms;
}

bool FormsFit(const ColumnPlan& plan, const std::vector<BinaryForm>& forms) {
  if (plan.types.size() != forms.size()) return false;
  for (size_t c = 0; c < forms.size(); ++c) {
    const Known* known = KnownForm(plan.types[c]);
    if (known == nullptr || known->form != forms[c]) return false;
  }
  return true;
}

bool AppendBinaryCell(std::string& out, BinaryForm form, std::string_view value,
                      ZoneMemo& session) {
  switch (form) {
    case BinaryForm::kText:
      return false;
    case BinaryForm::kInt2:
      return AppendInteger<int16_t>(out, value);
    case BinaryForm::kInt4:
      return AppendInteger<int32_t>(out, value);
    case BinaryForm::kInt8:
      return AppendInteger<int64_t>(out, value);
    case BinaryForm::kBool:
      if (value.size() != 1) return false;
      out.append(value[0] != 0 ? "true" : "false");
      return true;
    case BinaryForm::kDate:
      if (value.size() != 4) return false;
      AppendDateDays(out, BigEndian<int32_t>(value.data()));
      return true;
    case BinaryForm::kTimestamp:
      if (value.size() != 8) return false;
      AppendTimestampMicros(out, BigEndian<int64_t>(value.data()));
      return true;
    case BinaryForm::kTimestampTz:
      if (value.size() != 8) return false;
      AppendTimestampTzMicros(out, BigEndian<int64_t>(value.data()), session);
      return true;
  }
  return false;
}

}  // namespace korvo::internal
