// Reads arbitrary bytes into the records that come from outside (request bodies and the
// registration message) and writes them back. Whatever was read must write without error and
// must read back to the same text: reading leaves only valid UTF-8 and writable date-times.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"
#include "models/transaksi.h"
#include "structs/structs.h"

namespace {

using tamarind::json::Layout;

template <class R>
void RoundTrip(std::string_view input) {
  R record;
  tamarind::json::Read(input, record);
  const std::string written = tamarind::json::Write(record);
  const std::string indented = tamarind::json::Write(record, Layout::kIndented);
  for (const std::string& text : {written, indented}) {
    R again;
    if (!tamarind::json::Read(text, again)) std::abort();
    if (tamarind::json::Write(again) != written) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  RoundTrip<tamarind::structs::GetKonsumen>(input);
  RoundTrip<tamarind::models::Transaksis>(input);
  RoundTrip<tamarind::structs::GetTransaksiDetails>(input);
  return 0;
}
