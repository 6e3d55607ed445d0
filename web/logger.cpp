/*
 * Turns the configured LogOutputs setting into console and file outputs and writes debug lines to
 * them. FromConfig splits the setting at semicolons into "name,config" entries, builds each with
 * MakeOutput, and reports and skips any that fail. WriteDebug formats each line once and hands the
 * same text to every output, whose Write must take whole lines from any thread.
 */
#include "web/logger.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "json/json.h"
#include "record/record.h"
#include "text/text.h"
#include "web/config.h"

namespace tamarind::web {
namespace {

constexpr std::string_view kDebugTag = "\x1b[1;44m[D]\x1b[0m";

class ConsoleOutput final : public LogOutput {
 public:
  // One write call per line, so lines from several threads never interleave.
  void Write(std::string_view line) override { text::WriteAll(STDOUT_FILENO, line); }
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The mutex keeps each fwrite whole among threads, and the flush after every line hands it to the
// system before Write returns.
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

// Names are matched exactly. "file" reads its JSON config, needs a non-empty filename and opens
// for append, with "e" adding close-on-exec. Every failure throws runtime_error for FromConfig to
// report.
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
  throw std::runtime_error(fmt::format("unknown log output {}", text::Quote(name)));
}

}  // namespace

Logger::Logger(std::vector<std::unique_ptr<LogOutput>> outputs, FileLineMark mark)
    : outputs_(std::move(outputs)), mark_(mark) {}

// "console; file,{"filename":"a.log"}" gives two entries. Blanks around entries and names are
// trimmed, the config text is kept as written, and empty entries are skipped.
Logger Logger::FromConfig(const Config& config, std::FILE* report) {
  std::vector<std::unique_ptr<LogOutput>> outputs;
  const std::string setting = config.LogOutputs();
  for (const std::string_view item : text::Split(setting, ';')) {
    const std::string_view entry = text::Trim(item, " ");
    if (entry.empty()) continue;
    const text::Cut cut = text::CutAt(entry, ',');
    const std::string_view name = text::Trim(cut.before, " ");
    const std::string_view output_config = cut.after;
    try {
      outputs.push_back(MakeOutput(name, output_config));
    } catch (const std::exception& error) {
      fmt::print(report, "{} with the config {} got err:{}\n", name, text::Quote(output_config),
                 error.what());
    }
  }
  const bool mark = config.FileRead() && config.LogFileLine();
  return Logger(std::move(outputs), mark ? FileLineMark::kOn : FileLineMark::kOff);
}

// Only the base name of the source file is shown, as in "[main.cpp:12] ".
void Logger::WriteDebug(const SourceLocation& where, std::string_view message) const {
  text::StampedLine line(text::TimePrecision::kMilliseconds);
  fmt::format_to(line.Inserter(), "{} ", kDebugTag);
  if (mark_ == FileLineMark::kOn) {
    std::string_view file = where.file_name();
    if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
      file.remove_prefix(slash + 1);
    }
    fmt::format_to(line.Inserter(), "[{}:{}] ", file, where.line());
  }
  // The empty prefix, then its blank.
  fmt::format_to(line.Inserter(), " {}\n", message);
  // With no outputs configured, the line is built and dropped.
  for (const auto& output : outputs_) output->Write(line.Text());
}

}  // namespace tamarind::web
