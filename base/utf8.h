// UTF-8 decoding, with the two rules for bad bytes that the project needs.
//
// Per byte (ValidUtf8Length): each byte that does not start a valid sequence
// is replaced on its own. The JSON writer uses it: the answers' contract
// (json/writer.h) is one \ufffd for every bad byte, so that a client can
// tell how many bytes were bad.
//
// Per maximal subpart (DecodeUtf8): a truncated but well-begun sequence is
// replaced once, as the WHATWG decoder does (and so Node and Java's UTF-8
// reader). The settings readers use it, because their files must read as
// their reference parsers read them (the npm dotenv package,
// java.util.Properties).
#ifndef BASE_UTF8_H_
#define BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Length (1 to 4) of the valid UTF-8 sequence starting at text[i], or 0 when
// the byte there does not start one (overlong forms, surrogates and code
// points past U+10FFFF are invalid). i must be below text.size().
size_t ValidUtf8Length(std::string_view text, size_t i);

// The code points of text; each maximal invalid subsequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view text);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t cp);

std::string EncodeUtf8(std::u32string_view text);

}  // namespace base

#endif  // BASE_UTF8_H_
