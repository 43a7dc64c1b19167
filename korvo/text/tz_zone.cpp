#include "korvo/text/tz_zone_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>

#include "base/file.h"
#include "korvo/text/tz_rule_internal.h"

namespace korvo::internal {
namespace {

// TZif files are a few KiB; anything larger is not one.
constexpr size_t kMaxFile = 1 << 20;

class Bytes {
 public:
  explicit Bytes(std::string_view data) : d_(data) {}
  bool Has(size_t n) const { return d_.size() - i_ >= n; }
  size_t pos() const { return i_; }
  void Skip(size_t n) { i_ += n; }
  std::string_view Rest() const { return d_.substr(i_); }
  int64_t Signed(size_t width) {
    uint64_t v = 0;
    for (size_t k = 0; k < width; ++k) v = (v << 8) | static_cast<uint8_t>(d_[i_ + k]);
    i_ += width;
    if (width == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
    return static_cast<int64_t>(v);
  }
  uint8_t Byte() { return static_cast<uint8_t>(d_[i_++]); }
  std::string_view Take(size_t n) {
    std::string_view v = d_.substr(i_, n);
    i_ += n;
    return v;
  }

 private:
  std::string_view d_;
  size_t i_ = 0;
};

struct Counts {
  uint64_t isut, isstd, leap, time, type, chars;
};

bool ReadHeader(Bytes& b, char& version, Counts& c) {
  if (!b.Has(44)) return false;
  std::string_view magic = b.Take(4);
  if (magic != "TZif") return false;
  version = static_cast<char>(b.Byte());
  b.Skip(15);
  c.isut = static_cast<uint32_t>(b.Signed(4));
  c.isstd = static_cast<uint32_t>(b.Signed(4));
  c.leap = static_cast<uint32_t>(b.Signed(4));
  c.time = static_cast<uint32_t>(b.Signed(4));
  c.type = static_cast<uint32_t>(b.Signed(4));
  c.chars = static_cast<uint32_t>(b.Signed(4));
  return c.type >= 1 && c.type <= 256 && c.chars >= 1 && c.time <= 100000 && c.leap <= 100000 &&
         c.isut <= c.type && c.isstd <= c.type;
}

uint64_t BlockSize(const Counts& c, size_t time_width) {
  return c.time * time_width + c.time + c.type * 6 + c.chars + c.leap * (time_width + 4) + c.isstd +
         c.isut;
}

// The transitions and types of a TZif data block; false when they are not
// well-formed.
bool ReadBlock(Bytes& b, const Counts& c, size_t width, std::vector<int64_t>& transitions,
               std::vector<uint8_t>& type_index, std::vector<TzZone::Type>& types) {
  transitions.reserve(c.time);
  for (uint64_t i = 0; i < c.time; ++i) transitions.push_back(b.Signed(width));
  for (uint64_t i = 0; i < c.time; ++i) {
    uint8_t idx = b.Byte();
    if (idx >= c.type) return false;
    type_index.push_back(idx);
  }
  std::vector<std::pair<int, uint8_t>> raw_types;
  for (uint64_t i = 0; i < c.type; ++i) {
    int offset = static_cast<int>(b.Signed(4));
    bool dst = b.Byte() != 0;
    uint8_t abbrev = b.Byte();
    if (abbrev >= c.chars) return false;
    types.push_back({offset, dst, ""});
    raw_types.emplace_back(offset, abbrev);
  }
  std::string_view chars = b.Take(c.chars);
  for (size_t i = 0; i < raw_types.size(); ++i) {
    std::string_view a = chars.substr(raw_types[i].second);
    types[i].abbrev.assign(a.substr(0, a.find('\0')));
  }
  b.Skip(c.leap * (width + 4) + c.isstd + c.isut);
  return std::is_sorted(transitions.begin(), transitions.end());
}

// Before the first transition: the reference implementation's choice, the
// first type when no transition uses it, else the standard-time type nearest
// before the first transition's type, else the first standard one.
size_t FirstType(const std::vector<uint8_t>& type_index, const std::vector<TzZone::Type>& types) {
  if (std::find(type_index.begin(), type_index.end(), 0) == type_index.end()) return 0;
  if (!type_index.empty() && types[type_index[0]].dst) {
    for (int i = type_index[0] - 1; i >= 0; --i) {
      if (!types[static_cast<size_t>(i)].dst) return static_cast<size_t>(i);
    }
  }
  for (size_t i = 0; i < types.size(); ++i) {
    if (!types[i].dst) return i;
  }
  return 0;
}

}  // namespace

std::shared_ptr<const TzZone> TzZone::Find(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.size() > 255) return nullptr;
  // Names are paths below the folder and never climb out of it.
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string_view part = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return nullptr;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const char* dir = std::getenv("TZDIR");
  std::string path = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
  path += '/';
  path += name;
  return FromFile(path);
}

std::shared_ptr<const TzZone> TzZone::FromFile(const std::string& path) {
  auto [data, err] = base::ReadFile(path, kMaxFile);
  if (err) return nullptr;

  Bytes b(data);
  char version = 0;
  Counts c{};
  if (!ReadHeader(b, version, c)) return nullptr;
  size_t width = 4;
  if (version >= '2') {
    // Version 2 and later repeat the data with 64-bit times after the
    // version 1 block, then the POSIX rule between two line ends.
    uint64_t skip = BlockSize(c, 4);
    if (!b.Has(skip)) return nullptr;
    b.Skip(skip);
    if (!ReadHeader(b, version, c)) return nullptr;
    width = 8;
  }
  if (!b.Has(BlockSize(c, width))) return nullptr;

  auto zone = std::shared_ptr<TzZone>(new TzZone());
  if (!ReadBlock(b, c, width, zone->transitions_, zone->type_index_, zone->types_)) {
    return nullptr;
  }
  if (width == 8) {
    std::string_view rest = b.Rest();
    if (rest.size() >= 2 && rest.front() == '\n') {
      size_t end = rest.find('\n', 1);
      if (end != std::string_view::npos && end > 1) {
        zone->rule_ = ParseRule(rest.substr(1, end - 1));
      }
    }
  }
  zone->first_type_ = FirstType(zone->type_index_, zone->types_);
  return zone;
}

std::shared_ptr<const TzZone> TzZone::FromPosix(std::string_view text) {
  auto rule = ParseRule(text);
  if (rule == nullptr) return nullptr;
  auto zone = std::shared_ptr<TzZone>(new TzZone());
  zone->types_.push_back(rule->standard);
  zone->rule_ = std::move(rule);
  return zone;
}

ZoneState TzZone::At(int64_t utc) const {
  int64_t from = 0, until = 0;
  return At(utc, from, until);
}

ZoneState TzZone::At(int64_t utc, int64_t& from, int64_t& until) const {
  const Type* type = nullptr;
  from = INT64_MIN;
  until = INT64_MAX;
  if (transitions_.empty() || utc >= transitions_.back()) {
    if (rule_ != nullptr) {
      type = &RuleType(*rule_, utc, from, until);
    } else if (!transitions_.empty()) {
      type = &types_[type_index_.back()];
    } else {
      type = &types_[first_type_];
    }
    if (!transitions_.empty()) from = std::max(from, transitions_.back());
  } else if (utc < transitions_.front()) {
    type = &types_[first_type_];
    until = transitions_.front();
  } else {
    auto it = std::upper_bound(transitions_.begin(), transitions_.end(), utc);
    size_t k = static_cast<size_t>(it - transitions_.begin());
    type = &types_[type_index_[k - 1]];
    from = transitions_[k - 1];
    until = transitions_[k];
  }
  return {type->offset, type->abbrev};
}

}  // namespace korvo::internal
