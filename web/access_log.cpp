#include <fmt/format.h>

#include <chrono>

#include "text/text.h"
#include "web/web.h"

namespace tamarind::web {
namespace {

// A path is the client's text: control bytes or a line feed in it must not forge log lines.
void AppendPath(std::string_view path, text::StampedLine& line) {
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && c != '%') {
      line.Append(c);
    } else {
      fmt::format_to(line.Inserter(), "%{:02X}", byte);
    }
  }
}

class AccessLog : public RequestObserver {
 public:
  explicit AccessLog(std::FILE* out) : out_(out) {}

  void OnRequest(const RequestRecord& record) override {
    text::StampedLine line(text::TimePrecision::kMilliseconds);
    fmt::format_to(line.Inserter(), "{} ", record.method);
    AppendPath(record.path, line);
    fmt::format_to(line.Inserter(), " {} {} {:.3f}ms\n", record.status, record.body_bytes,
                   std::chrono::duration<double, std::milli>(record.duration).count());
    // One call per line: stdio locks the stream for it, so lines of two threads never mix.
    line.WriteTo(out_);
  }

 private:
  std::FILE* out_;
};

}  // namespace

std::unique_ptr<RequestObserver> MakeAccessLog(std::FILE* out) {
  return std::make_unique<AccessLog>(out);
}

}  // namespace tamarind::web
