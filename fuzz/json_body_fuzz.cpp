// The lenient JSON body reader, then the field lookups the handlers make and
// the writer that answers with what was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json/parse.hpp>

#include "json/fields.h"
#include "json/lenient.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  boost::json::value v = jsonio::ParseLenient(text);
  for (const char* key : {"login", "password", "columns", "restriction", "id", ""}) {
    (void)jsonio::StringField(v, key);
    (void)jsonio::FindField(v, key);
  }
  // Reading only the fields gives what the whole value gives.
  jsonio::DecodeBound bound(text.size());
  auto fields = jsonio::StringFields(text, {"login", "password", "Restriction"}, bound);
  if (fields[0] != jsonio::StringField(v, "login") ||
      fields[1] != jsonio::StringField(v, "password") ||
      fields[2] != jsonio::StringField(v, "restriction")) {
    __builtin_trap();
  }
  std::string compact = jsonio::Write(v);
  // What the writer gives is always JSON (a number past double's range, read
  // as infinity, is written as null).
  boost::json::parse_options options;
  options.max_depth = 1000;
  boost::system::error_code ec;
  (void)boost::json::parse(compact, ec, {}, options);
  if (ec) __builtin_trap();
  return 0;
}
