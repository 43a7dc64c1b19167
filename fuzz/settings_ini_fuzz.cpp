// The INI reader of config.ini and conf/app.conf.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/ini.h"

// Checks that each key the parsed sections list is found again by Get with an equal value; text
// that ParseIni reports as an error passes without further checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  config::IniResult r = config::ParseIni(text);
  if (!r.error) {
    for (const auto& [section, keys] : r.value.sections) {
      for (const auto& [key, value] : keys) {
        auto found = r.value.Get(section, key);
        if (!found || *found != value) __builtin_trap();
      }
    }
  }
  return 0;
}
