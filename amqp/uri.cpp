#include <charconv>

#include "amqp/amqp.h"
#include "text/text.h"

namespace tamarind::amqp {
namespace {

bool IsBlank(char c) { return text::kAsciiSpace.find(c) != std::string_view::npos; }

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) throw Error("invalid percent-encoding in the URI");
    const int high = text::HexDigitValue(text[i + 1]);
    const int low = text::HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) throw Error("invalid percent-encoding in the URI");
    // The login and the host reach the client library as C strings, which would end at it.
    if (high == 0 && low == 0) throw Error("%00 is not allowed in the URI");
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

bool StartsWithFolded(std::string_view uri, std::string_view prefix) {
  return text::EqualsIgnoringAsciiCase(uri.substr(0, prefix.size()), prefix);
}

int ParsePort(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535) {
    // Not quoted: a password holding '/', '?' or '#' unescaped ends up here.
    throw Error("invalid port in the URI: not a number from 1 to 65535");
  }
  return port;
}

// host, [v6 address], host:port or [v6 address]:port.
void ParseHostPort(std::string_view text, Uri& uri) {
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) throw Error("unclosed '[' in the URI host");
    uri.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw Error("unexpected text after the URI host");
      port = rest.substr(1);
    }
  } else {
    const auto colon = text.rfind(':');
    uri.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  if (uri.host.empty()) uri.host = "localhost";
  if (!port.empty()) uri.port = ParsePort(port);
}

}  // namespace

Uri ParseUri(std::string_view text) {
  for (const char c : text) {
    if (IsBlank(c)) throw Error("URI must not contain whitespace");
  }
  Uri uri;
  std::string_view rest;
  if (StartsWithFolded(text, "amqp://")) {
    rest = text.substr(7);
  } else if (StartsWithFolded(text, "amqps://")) {
    uri.scheme = Uri::Scheme::kAmqps;
    uri.port = 5671;
    rest = text.substr(8);
  } else {
    throw Error("AMQP scheme must be either 'amqp://' or 'amqps://'");
  }
  rest = rest.substr(0, rest.find_first_of("?#"));

  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path =
      slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    const auto colon = user_info.find(':');
    uri.user = PercentDecode(user_info.substr(0, colon));
    if (colon != std::string_view::npos) uri.password = PercentDecode(user_info.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  ParseHostPort(authority, uri);

  if (path.size() > 1) uri.vhost = PercentDecode(path.substr(1));
  return uri;
}

}  // namespace tamarind::amqp
