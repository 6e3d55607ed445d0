#include "web/detail/transfer_coding.h"

#include "web/detail/text.h"

namespace tamarind::web::detail {

TransferCodings ClassifyTransferCodings(std::string_view codings) {
  std::size_t chunked = 0;
  while (!codings.empty()) {
    const auto comma = codings.find(',');
    std::string_view coding = codings.substr(0, comma);
    codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
    // A coding's parameters follow a ';'; empty list elements count for nothing.
    coding = Trim(coding.substr(0, coding.find(';')), " \t");
    if (coding.empty()) continue;
    if (!EqualsIgnoreCase(coding, "chunked")) return TransferCodings::kUnknown;
    ++chunked;
  }
  return chunked == 1 ? TransferCodings::kReadable : TransferCodings::kMalformed;
}

}  // namespace tamarind::web::detail
