#pragma once
// The standard log: lines on standard error, each preceded by the local date and time
// ("2026/12/15 17:04:05 "). A line feed is added unless the text ends with one. Each line goes
// out in one write, so lines from different threads never interleave.

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tamarind::stdlog {

// Writes one line made of the time prefix and `message`.
void Write(std::string_view message);

template <class... Args>
void Print(fmt::format_string<Args...> format, Args&&... args) {
  Write(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tamarind::stdlog
