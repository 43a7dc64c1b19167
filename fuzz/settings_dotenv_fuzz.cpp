// The settings reader for config.env and config.dotenv.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)config::ParseDotenv(text);
  return 0;
}
