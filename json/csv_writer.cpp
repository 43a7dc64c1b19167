#include "json/csv_writer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jsonio {
namespace {

bool Special(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// Whether text holds a byte that makes its field quoted: sixteen bytes
// tested at once where it has as many.
bool NeedsQuotes(std::string_view text) {
  const char* t = text.data();
  size_t i = 0;
#if defined(__SSE2__)
  for (; text.size() - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                               _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    if (_mm_movemask_epi8(hit) != 0) return true;
  }
#endif
  for (; i < text.size(); ++i) {
    if (Special(t[i])) return true;
  }
  return false;
}

}  // namespace

void AppendCsvField(OutBuffer& out, std::string_view text) {
  if (!text.empty() && !NeedsQuotes(text)) {
    out.Append(text);
    return;
  }
  char* p = out.Room(2 * text.size() + 2);
  *p++ = '"';
  for (char c : text) {
    if (c == '"') *p++ = '"';
    *p++ = c;
  }
  *p++ = '"';
  out.Commit(p);
}

void AppendCsvHeader(OutBuffer& out, std::span<const std::string> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.Append(",");
    AppendCsvField(out, names[i]);
  }
  out.Append("\r\n");
}

void AppendCsvRow(OutBuffer& out, std::span<const std::string_view> values, IsNullFn is_null) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.Append(",");
    if (!is_null(values[i])) AppendCsvField(out, values[i]);
  }
  out.Append("\r\n");
}

}  // namespace jsonio
