#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "web/web.h"

namespace tamarind::web {
namespace {

// A path is the client's text: control bytes or a line feed in it must not forge log lines.
void AppendPath(std::string_view path, fmt::memory_buffer& line) {
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && c != '%') {
      line.push_back(c);
    } else {
      fmt::format_to(std::back_inserter(line), "%{:02X}", byte);
    }
  }
}

class AccessLog : public RequestObserver {
 public:
  explicit AccessLog(std::FILE* out) : out_(out) {}

  void OnRequest(const RequestRecord& record) override {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);

    fmt::memory_buffer line;
    fmt::format_to(std::back_inserter(line), "{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:03} {} ",
                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec, millis, record.method);
    AppendPath(record.path, line);
    fmt::format_to(std::back_inserter(line), " {} {} {:.3f}ms\n", record.status, record.body_bytes,
                   duration<double, std::milli>(record.duration).count());
    // One call per line: stdio locks the stream for it, so lines of two threads never mix.
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
};

}  // namespace

std::unique_ptr<RequestObserver> MakeAccessLog(std::FILE* out) {
  return std::make_unique<AccessLog>(out);
}

}  // namespace tamarind::web
