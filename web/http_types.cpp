/*
 * Header lookup and naming for requests and responses. Request fields are searched as received,
 * ignoring ASCII case, and the first match wins. Response fields keep canonical names, so a second
 * SetHeader in another spelling replaces the first value.
 */
#include <fmt/format.h>

#include "text/text.h"
#include "web/web.h"

namespace tamarind::web {
namespace {

// The characters of an HTTP token (RFC 9110 tchar).
constexpr bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::EqualsIgnoringAsciiCase(key, name)) return value;
  }
  return {};
}

// A name with any character outside the token set comes back unchanged. Otherwise the first letter
// and each letter after a dash are upper-cased and the rest lower-cased: "x-request-ID" becomes
// "X-Request-Id".
std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  for (char c : out) {
    if (!IsTokenChar(c)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    c = upper ? text::AsciiUpper(c) : text::AsciiLower(c);
    upper = c == '-';
  }
  return out;
}

void Response::SetHeader(std::string_view name, std::string_view value) {
  std::string canonical = CanonicalHeaderName(name);
  for (auto& [key, old_value] : headers) {
    if (key == canonical) {
      old_value.assign(value);
      return;
    }
  }
  headers.emplace_back(std::move(canonical), std::string(value));
}

std::string_view Response::Header(std::string_view name) const {
  const std::string canonical = CanonicalHeaderName(name);
  for (const auto& [key, value] : headers) {
    if (key == canonical) return value;
  }
  return {};
}

// The first status set wins; Clear resets it to 0.
void Response::SendStatus(unsigned code) {
  if (status == 0) status = code;
}

void Response::Clear() {
  status = 0;
  headers.clear();
  body.clear();
}

}  // namespace tamarind::web
