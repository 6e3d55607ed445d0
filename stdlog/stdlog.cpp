#include "stdlog/stdlog.h"

#include <unistd.h>

#include "text/text.h"

namespace tamarind::stdlog {

void Write(std::string_view message) {
  text::StampedLine line(text::TimePrecision::kSeconds);
  line.Append(message);
  if (!message.ends_with('\n')) line.Append('\n');
  line.WriteTo(STDERR_FILENO);
}

}  // namespace tamarind::stdlog
