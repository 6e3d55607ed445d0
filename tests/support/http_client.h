#pragma once
// A small blocking HTTP/1.1 client for end-to-end tests: one connection per request, bounded
// in time, so a hung server fails the test instead of stalling it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamarind::testing {

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, ignoring case; empty when absent.
  std::string Header(std::string_view name) const;
};

struct HttpRequest {
  std::string_view method = "GET";
  std::string_view target = "/";
  std::string_view body{};
  std::vector<std::pair<std::string_view, std::string_view>> headers{};
};

// Sends one request to 127.0.0.1:`port`; throws std::exception when it cannot be exchanged
// within `timeout`.
HttpReply SendHttp(uint16_t port, const HttpRequest& request,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A loopback port that was free a moment ago.
uint16_t FreePort();

}  // namespace tamarind::testing
