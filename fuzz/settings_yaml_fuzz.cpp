// The settings reader for config.yaml.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/readers.h"

// Text may fail to parse, but a result that carries an error must hold no entries, or the run
// traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  config::TopLevelResult r = config::ParseYamlTopLevel(text);
  if (r.error && !r.value.empty()) __builtin_trap();
  return 0;
}
