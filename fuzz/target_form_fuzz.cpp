// The request target and form decoder: path segments, query and form pairs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/route/target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [path, query] = web::SplitTarget(text);
  if (auto segments = web::SplitPath(path)) {
    std::string joined = web::JoinPath(*segments);
    // Joining decoded segments and splitting again is stable only without
    // "%" (a decoded "%41" would decode once more); check what holds always.
    if (joined.empty() || joined[0] != '/') __builtin_trap();
  }
  if (auto params = web::ParseForm(query)) {
    for (const auto& [name, value] : *params) {
      if (!web::FindParam(*params, name)) __builtin_trap();
    }
  }
  (void)web::ParseForm(text);
  return 0;
}
