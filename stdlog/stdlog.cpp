#include "stdlog/stdlog.h"

#include <fmt/chrono.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace tamarind::stdlog {
namespace {

// One write(2) per line: partial writes are continued, interruptions retried.
void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void Write(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} {}", local, text);
  if (line.back() != '\n') line.push_back('\n');
  WriteAll(line);
}

}  // namespace tamarind::stdlog
