#pragma once
// A value that must never reach a log line, an error text or a metric: the database's
// connection string and the broker's URL, which hold passwords. It has no formatter and no
// stream operator, so formatting one does not compile; the clients that need the text ask for
// it by name where they hand it to libpq or rabbitmq-c.

#include <concepts>
#include <string>
#include <utility>

namespace tamarind::secret {

class Value {
 public:
  Value() = default;
  // Made freely from text, so that settings and tests pass plain strings.
  template <class T>
  requires std::constructible_from<std::string, T> Value(T&& text) : text_(std::forward<T>(text)) {}

  // The text itself, for the client library that connects with it and for nothing else.
  const std::string& Reveal() const { return text_; }

  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace tamarind::secret
