#pragma once
// The framework's configuration file, app.conf: INI-like "key = value" lines, '#' and ';'
// comments, "[section]" lines. Keys are compared ignoring case; a key inside a section is
// known as "section::key". Part of the web layer's interface (included by web/web.h).

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tamarind::web {

// A configuration file that exists but cannot be read or parsed, or a working or executable
// directory that cannot be determined. main reports it and exits with status 2.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the configuration file is looked for.
struct ConfigLookup {
  std::string run_mode;     // TAMARIND_RUNMODE; names the file "<run mode>.app.conf"
  std::string config_path;  // TAMARIND_APP_CONFIG_PATH; replaces the first candidate
  std::filesystem::path working_dir;
  std::filesystem::path executable_dir;

  // From the environment, the working directory and /proc/self/exe. Throws ConfigError.
  static ConfigLookup FromProcess();
};

class Config {
 public:
  // Built-in defaults: run mode "prod", console log output, no file read.
  Config() = default;

  // The first existing candidate: config_path (or working_dir/conf/<name>), then
  // executable_dir/conf/<name>. None: the defaults, with run_mode when given.
  // Throws ConfigError when the file found cannot be read or parsed.
  static Config Load(const ConfigLookup& lookup);
  // Parses file text. A non-empty `run_mode` wins over the file's RunMode.
  static Config Parse(std::string_view text, std::string_view run_mode);

  const std::string& RunMode() const { return run_mode_; }
  // True when a configuration file was read.
  bool FileRead() const { return file_read_; }
  // The file-and-line mark of log lines: LogFileLine, default on.
  bool LogFileLine() const;
  // LogOutputs: ";"-separated "name" or "name,config" entries; "console" when not set.
  std::string LogOutputs() const;

  // A value by key, ignoring case: "<run mode>::key" first, then "key".
  std::optional<std::string> String(std::string_view key) const;

 private:
  std::string run_mode_ = "prod";
  bool file_read_ = false;
  std::map<std::string, std::string, std::less<>> values_;  // keys lower case
};

}  // namespace tamarind::web
