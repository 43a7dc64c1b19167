#include "korvo/text/civil_text_internal.h"

namespace korvo::internal {

void AppendCivil(std::string& out, const Civil& c) {
  char buf[40];
  if (c.year >= 0 && c.year <= 9999) {
    out.append(buf, static_cast<size_t>(WriteCivil(buf, c) - buf));
    return;
  }
  if (c.year < 0) out.push_back('-');
  const std::string digits = std::to_string(c.year < 0 ? -c.year : c.year);
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out.append(digits);
  out.append(buf, static_cast<size_t>(WriteAfterYear(buf, c) - buf));
}

void AppendOffset(std::string& out, int seconds) {
  char buf[8];
  out.append(buf, static_cast<size_t>(WriteOffset(buf, seconds) - buf));
}

bool Instant(const Civil& c, int64_t& out) {
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month)) {
    return false;
  }
  out = DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second -
        c.offset;
  return true;
}

void AppendZoned(std::string& out, char* buf, char* p, int offset, const int64_t* instant,
                 ZoneMemo& session) {
  *p++ = ' ';
  p = WriteOffset(p, offset);
  *p++ = ' ';
  if (session.zone() != nullptr && instant != nullptr) {
    const ZoneState& state = session.At(*instant);
    if (state.offset == offset) {
      // One append for the whole text where the name fits the buffer.
      const size_t used = static_cast<size_t>(p - buf);
      if (state.abbrev.size() <= kZonedBuffer - used) {
        std::memcpy(p, state.abbrev.data(), state.abbrev.size());
        out.append(buf, used + state.abbrev.size());
      } else {
        out.append(buf, used);
        out.append(state.abbrev);
      }
      return;
    }
  }
  p = WriteOffset(p, offset);
  out.append(buf, static_cast<size_t>(p - buf));
}

}  // namespace korvo::internal
