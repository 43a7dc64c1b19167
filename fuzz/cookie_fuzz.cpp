// The Cookie header reader that finds the session id.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/route/cookie.h"
#include "web/session/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view header(reinterpret_cast<const char*>(data), size);
  auto value = web::CookieValue(header, web::kSessionCookie);
  if (value && value->size() > header.size()) __builtin_trap();
  (void)web::CookieValue(header, "");
  return 0;
}
