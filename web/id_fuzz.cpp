// ParseId over arbitrary text, checked against a plain reference reading of its rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "web/web.h"

namespace {

// An optional sign, then only digits. Empty text or any other character gives 0, and a value
// beyond int32 saturates to the bound on its sign's side, so "-99999999999" gives the minimum.
int32_t Reference(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const int32_t bound =
      negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  if (text.empty()) return 0;
  long double value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Past 2^32-1 the result is surely out of range, so stopping here keeps the long double exact
    // on long inputs.
    if (value > 4294967295.0L) return bound;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) {
    return bound;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Aborting on a mismatch makes the fuzzer report the input.
  if (tamarind::web::ParseId(text) != Reference(text)) std::abort();
  return 0;
}
