#pragma once
// The transfer codings of a request as the listener sees them: it can undo chunked and nothing
// else.

#include <string_view>

namespace tamarind::web::detail {

enum class TransferCodings {
  kReadable,   // chunked, once and last
  kUnknown,    // a coding the listener cannot undo: 501, as HTTP/1.1 asks
  kMalformed,  // no coding named, or chunked twice: the body's length cannot be told, 400
};

// `codings`: every Transfer-Encoding field of the request, joined with commas.
TransferCodings ClassifyTransferCodings(std::string_view codings);

}  // namespace tamarind::web::detail
