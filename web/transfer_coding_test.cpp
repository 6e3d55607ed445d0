/*
 * Checks ClassifyTransferCodings on a table of Transfer-Encoding values: a single chunked coding,
 * in any case, with parameters or empty elements around it, is readable; any other coding makes
 * the list unknown; none, or two chunked, are malformed.
 */
#include "web/detail/transfer_coding.h"

#include <gtest/gtest.h>

namespace tamarind::web::detail {
namespace {

TEST(TransferCodingsTest, OnlyOneFinalChunkedIsReadable) {
  struct Case {
    std::string_view codings;
    TransferCodings expected;
  };
  using enum TransferCodings;
  const Case cases[] = {
      {"chunked", kReadable},           {"Chunked", kReadable}, {" , chunked ,", kReadable},
      {"chunked;ext=1", kReadable},     {"gzip", kUnknown},     {"gzip, chunked", kUnknown},
      {"chunked, gzip", kUnknown},      {"identity", kUnknown}, {"chunkedx", kUnknown},
      {"chunked, chunked", kMalformed}, {"", kMalformed},       {" , ", kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codings);
    EXPECT_EQ(ClassifyTransferCodings(c.codings), c.expected);
  }
}

}  // namespace
}  // namespace tamarind::web::detail
