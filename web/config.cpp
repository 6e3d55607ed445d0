#include "web/config.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "text/text.h"

namespace tamarind::web {

namespace {

constexpr std::string_view kFileName = "app.conf";

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ConfigError(fmt::format("read {}: {}", path.string(), std::strerror(errno)));
  return text;
}

std::string_view TrimBlanks(std::string_view s) { return text::Trim(s, " \t\r"); }

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

ConfigLookup ConfigLookup::FromProcess() {
  ConfigLookup lookup;
  lookup.run_mode = EnvOrEmpty("TAMARIND_RUNMODE");
  lookup.config_path = EnvOrEmpty("TAMARIND_APP_CONFIG_PATH");
  std::error_code error;
  lookup.working_dir = std::filesystem::current_path(error);
  if (error) throw ConfigError(fmt::format("working directory: {}", error.message()));
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw ConfigError(fmt::format("executable directory: {}", error.message()));
  lookup.executable_dir = executable.parent_path();
  return lookup;
}

Config Config::Load(const ConfigLookup& lookup) {
  const std::string name = lookup.run_mode.empty()
                               ? std::string(kFileName)
                               : fmt::format("{}.{}", lookup.run_mode, kFileName);
  const std::filesystem::path first = lookup.config_path.empty()
                                          ? lookup.working_dir / "conf" / name
                                          : std::filesystem::path(lookup.config_path);
  const std::filesystem::path second = lookup.executable_dir / "conf" / name;
  for (const auto& candidate : {first, second}) {
    std::error_code error;
    if (!std::filesystem::exists(candidate, error)) continue;
    try {
      return Parse(ReadFile(candidate), lookup.run_mode);
    } catch (const ConfigError& parse_error) {
      // Said without the line's text: it may hold a password.
      throw ConfigError(fmt::format("{}: {}", candidate.string(), parse_error.what()));
    }
  }
  Config config;
  if (!lookup.run_mode.empty()) config.run_mode_ = lookup.run_mode;
  return config;
}

Config Config::Parse(std::string_view text, std::string_view run_mode) {
  Config config;
  config.file_read_ = true;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string section;
  std::size_t line_number = 0;
  for (const std::string_view raw_line : text::Split(text, '\n')) {
    ++line_number;
    const std::string_view line = TrimBlanks(raw_line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::string_view name = line.size() >= 2 && line.back() == ']'
                                        ? TrimBlanks(line.substr(1, line.size() - 2))
                                        : std::string_view();
      if (name.empty()) {
        throw ConfigError(fmt::format("line {}: malformed section line", line_number));
      }
      section = text::ToAsciiLower(name);
      continue;
    }
    const text::Cut pair = text::CutAt(line, '=');
    const std::string_view key = TrimBlanks(pair.before);
    if (!pair.found || key.empty()) {
      throw ConfigError(fmt::format("line {}: expected key = value", line_number));
    }
    const std::string_view value = Unquote(TrimBlanks(pair.after));
    const std::string lower_key = text::ToAsciiLower(key);
    config.values_.insert_or_assign(
        section.empty() ? lower_key : fmt::format("{}::{}", section, lower_key),
        std::string(value));
  }
  if (!run_mode.empty()) {
    config.run_mode_ = run_mode;
  } else if (auto mode = config.String("RunMode"); mode && !mode->empty()) {
    config.run_mode_ = *mode;
  }
  return config;
}

bool Config::LogFileLine() const {
  const auto value = String("LogFileLine");
  if (!value) return true;
  const std::string lower = text::ToAsciiLower(*value);
  for (std::string_view off : {"0", "f", "false", "n", "no", "off"}) {
    if (lower == off) return false;
  }
  return true;
}

std::string Config::LogOutputs() const { return String("LogOutputs").value_or("console"); }

std::optional<std::string> Config::String(std::string_view key) const {
  const std::string lower = text::ToAsciiLower(key);
  if (auto it = values_.find(fmt::format("{}::{}", text::ToAsciiLower(run_mode_), lower));
      it != values_.end()) {
    return it->second;
  }
  if (auto it = values_.find(lower); it != values_.end()) return it->second;
  return std::nullopt;
}

}  // namespace tamarind::web
