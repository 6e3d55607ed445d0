#include "web/detail/transfer_coding.h"

#include "text/text.h"

namespace tamarind::web::detail {

TransferCodings ClassifyTransferCodings(std::string_view codings) {
  std::size_t chunked = 0;
  for (const std::string_view element : text::Split(codings, ',')) {
    // A coding's parameters follow a ';'; empty list elements count for nothing.
    const std::string_view coding = text::Trim(text::CutAt(element, ';').before, " \t");
    if (coding.empty()) continue;
    if (!text::EqualsIgnoringAsciiCase(coding, "chunked")) return TransferCodings::kUnknown;
    ++chunked;
  }
  return chunked == 1 ? TransferCodings::kReadable : TransferCodings::kMalformed;
}

}  // namespace tamarind::web::detail
