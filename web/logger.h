#pragma once
// The framework's logger: lines of the form
//   "2026/12/15 17:10:42.123 \x1b[1;44m[D]\x1b[0m [main.cpp:12]  Filters init... \n"
// where the "[file:line] " mark appears only when a configuration file was read and its
// LogFileLine is on. Part of the web layer's interface (included by web/web.h).

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>
#include <version>

namespace tamarind::web {

class Config;

// The caller's file and line. std::source_location where the library has it; clang 14 (the
// fuzz build) lacks it, and gets the same from the compiler's builtins.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  constexpr SourceLocation(const char* file, unsigned line) : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};
#endif

// Where finished log lines go. Write receives one whole line, line feed included, and may be
// called from several threads.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  virtual void Write(std::string_view line) = 0;
};

enum class FileLineMark { kOff, kOn };

class Logger {
 public:
  Logger(std::vector<std::unique_ptr<LogOutput>> outputs, FileLineMark mark);

  // The outputs of the configuration's LogOutputs ("console"; "file" with the config
  // {"filename":"path"}). An output that cannot be set up is reported on `report` as
  // "<name> with the config <quoted config> got err:<error>" and left out.
  static Logger FromConfig(const Config& config, std::FILE* report);

  // One line at debug level: each value written plainly and followed by one blank.
  void WriteDebug(const SourceLocation& where, std::string_view message) const;

 private:
  std::vector<std::unique_ptr<LogOutput>> outputs_;
  FileLineMark mark_;
};

// Writes one debug line through `logger`, marked with the caller's file and line:
//   web::Debug(app.logger(), "Filters init...");
template <class... Values>
struct Debug {
  explicit Debug(const Logger& logger, const Values&... values,
                 SourceLocation where = SourceLocation::current()) {
    std::string message;
    (fmt::format_to(std::back_inserter(message), "{} ", values), ...);
    logger.WriteDebug(where, message);
  }
};
template <class... Values>
Debug(const Logger&, const Values&...) -> Debug<Values...>;

}  // namespace tamarind::web
