#pragma once
// Where a failure that ends the process was found. The trace is taken where the failure is
// thrown and written by main, which reports it, so that the report still shows where it came
// from although the stack is gone by then.

#include <array>

namespace tamarind::stdlog {

class Trace {
 public:
  // The return addresses of the running code, innermost first.
  static Trace Here();

  // One frame a line on standard error; names need the executable linked with -rdynamic.
  void Write() const;

 private:
  std::array<void*, 64> frames_{};
  int depth_ = 0;
};

}  // namespace tamarind::stdlog
