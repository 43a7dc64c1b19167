// UTF-8 helpers shared by the readers we wrote.
#ifndef KORVO_CONFIG_UTF8_H_
#define KORVO_CONFIG_UTF8_H_

#include <string>
#include <string_view>

namespace config {

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t cp);

// Decodes UTF-8; each maximal invalid subsequence becomes U+FFFD, as the
// WHATWG decoder (and so Node) does.
std::u32string DecodeUtf8(std::string_view text);

std::string EncodeUtf8(std::u32string_view text);

}  // namespace config

#endif  // KORVO_CONFIG_UTF8_H_
