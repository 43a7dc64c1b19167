// The service settings: driverdb, paramsdb and the limits on stored password
// strings (argon2maxmemory, argon2maxpasses), read from the first file
// named "config.<ext>" found over an ordered list of folders and formats.
#ifndef KORVO_CONFIG_SETTINGS_H_
#define KORVO_CONFIG_SETTINGS_H_

#include <string>
#include <vector>

namespace config {

inline constexpr char kDefaultDriver[] = "postgres";
inline constexpr char kDefaultParams[] =
    "host=127.0.0.1 port=5432 user=test dbname=test sslmode=disable";

struct ServiceSettings {
  std::string driverdb;
  std::string paramsdb;
  // As written in the file ("" when absent): the most memory (KiB) and
  // passes a stored password string may ask for to be verified.
  std::string argon2maxmemory;
  std::string argon2maxpasses;
  // True when a file was found and parsed; false when the defaults apply.
  bool from_file = false;
  // The file that was read, when one was.
  std::string path;
  // The file found first could not be read or parsed (so the defaults
  // apply): its path, then the reason with its line where the reader knows
  // it. Empty otherwise.
  std::string problem;
  // What the search met besides the file that won: entries bearing a
  // settings name that are not regular files, and files later in the search
  // that are never read. For korvo-ws --check.
  struct Passed {
    std::string path;
    std::string why;
  };
  std::vector<Passed> passed;
};

// "/etc/korvo-ws/", "$HOME/.korvo-ws" (left out when HOME is unset), and the
// working folder made absolute, in that order; a folder that is already
// listed (compared after lexical normalisation, so "/a/" equals "/a") is not
// added again.
std::vector<std::string> DefaultSearchFolders();

// The extensions tried in each folder, in order: json toml yaml yml
// properties props prop hcl tfvars dotenv env ini.
const std::vector<std::string>& SettingsExtensions();

// Searches folders in order, all extensions in one folder before the next
// folder; an entry bearing such a name that is not a regular file (after
// following symbolic links) is passed over. The first file found wins: its
// top-level driverdb and paramsdb (keys matched without regard to case; when
// several spellings are present the lower-case one wins, else the first in
// the file; a missing key, or one whose value is not a scalar, is empty
// text), and likewise argon2maxmemory and argon2maxpasses. When no file is found, or the one found
// cannot be read or parsed, the defaults apply and problem says why. Never fails, logs nothing.
ServiceSettings LoadServiceSettings(const std::vector<std::string>& folders);

}  // namespace config

#endif  // KORVO_CONFIG_SETTINGS_H_
