#include "web/logger.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "flags/flags.h"
#include "json/json.h"
#include "record/record.h"
#include "web/config.h"
#include "web/detail/text.h"

namespace tamarind::web {
namespace {

constexpr std::string_view kDebugTag = "\x1b[1;44m[D]\x1b[0m";

// Writes whole lines to a descriptor: one write call per line, so lines from several threads
// never interleave.
void WriteAll(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

class ConsoleOutput final : public LogOutput {
 public:
  void Write(std::string_view line) override { WriteAll(STDOUT_FILENO, line); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

class FileOutput final : public LogOutput {
 public:
  explicit FileOutput(FileHandle file) : file_(std::move(file)) {}

  void Write(std::string_view line) override {
    const std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fflush(file_.get());
  }

 private:
  FileHandle file_;
  std::mutex mutex_;
};

// The file output's configuration text: {"filename":"path"}.
struct FileOutputConfig {
  std::string filename;

  static constexpr auto kFields =
      std::tuple{record::Field{"filename", &FileOutputConfig::filename}};
};

std::unique_ptr<LogOutput> MakeOutput(std::string_view name, std::string_view config) {
  if (name == "console") return std::make_unique<ConsoleOutput>();
  if (name == "file") {
    FileOutputConfig file;
    if (!json::Read(config, file)) throw std::runtime_error("malformed file output config");
    if (file.filename.empty()) throw std::runtime_error("the file output needs a filename");
    FileHandle handle(std::fopen(file.filename.c_str(), "ae"));
    if (!handle) {
      throw std::runtime_error(fmt::format("open {}: {}", file.filename, std::strerror(errno)));
    }
    return std::make_unique<FileOutput>(std::move(handle));
  }
  throw std::runtime_error(fmt::format("unknown log output {}", flags::Quote(name)));
}

std::string_view Trim(std::string_view s) { return detail::Trim(s, " "); }

}  // namespace

Logger::Logger(std::vector<std::unique_ptr<LogOutput>> outputs, FileLineMark mark)
    : outputs_(std::move(outputs)), mark_(mark) {}

Logger Logger::FromConfig(const Config& config, std::FILE* report) {
  std::vector<std::unique_ptr<LogOutput>> outputs;
  const std::string setting = config.LogOutputs();
  std::string_view entries = setting;
  while (!entries.empty()) {
    const auto end = entries.find(';');
    const std::string_view entry = Trim(entries.substr(0, end));
    entries = end == std::string_view::npos ? std::string_view() : entries.substr(end + 1);
    if (entry.empty()) continue;
    const auto comma = entry.find(',');
    const std::string_view name = Trim(entry.substr(0, comma));
    const std::string_view output_config =
        comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
    try {
      outputs.push_back(MakeOutput(name, output_config));
    } catch (const std::exception& error) {
      fmt::print(report, "{} with the config {} got err:{}\n", name, flags::Quote(output_config),
                 error.what());
    }
  }
  const bool mark = config.FileRead() && config.LogFileLine();
  return Logger(std::move(outputs), mark ? FileLineMark::kOn : FileLineMark::kOff);
}

void Logger::WriteDebug(const SourceLocation& where, std::string_view message) const {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);

  fmt::memory_buffer line;
  fmt::format_to(std::back_inserter(line), "{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:03} {} ",
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                 local.tm_sec, millis, kDebugTag);
  if (mark_ == FileLineMark::kOn) {
    std::string_view file = where.file_name();
    if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
      file.remove_prefix(slash + 1);
    }
    fmt::format_to(std::back_inserter(line), "[{}:{}] ", file, where.line());
  }
  // The empty prefix, then its blank.
  fmt::format_to(std::back_inserter(line), " {}\n", message);
  const std::string_view text(line.data(), line.size());
  for (const auto& output : outputs_) output->Write(text);
}

}  // namespace tamarind::web
