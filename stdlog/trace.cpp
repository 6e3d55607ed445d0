#include "stdlog/trace.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>

namespace tamarind::stdlog {

Trace Trace::Here() {
  Trace trace;
  trace.depth_ = ::backtrace(trace.frames_.data(), static_cast<int>(trace.frames_.size()));
  return trace;
}

void Trace::Write() const {
  // What went before through stdio must come out first: the frames bypass its buffer.
  std::fflush(nullptr);
  ::backtrace_symbols_fd(frames_.data(), depth_, STDERR_FILENO);
}

}  // namespace tamarind::stdlog
