#include <gtest/gtest.h>

#include "amqp/amqp.h"

namespace tamarind::amqp {
namespace {

TEST(ParseUriTest, TakesTheUriApart) {
  struct Case {
    std::string_view text;
    Uri expected;
  };
  using enum Uri::Scheme;
  const Case cases[] = {
      {"amqp://guest:secret@127.0.0.1:5673/", {kAmqp, "127.0.0.1", 5673, "guest", "secret", "/"}},
      {"amqp://broker", {kAmqp, "broker", 5672, "", "", "/"}},
      {"amqps://broker/", {kAmqps, "broker", 5671, "", "", "/"}},
      {"AMQP://broker/sales", {kAmqp, "broker", 5672, "", "", "sales"}},
      {"amqp://u@broker/%2f", {kAmqp, "broker", 5672, "u", "", "/"}},
      {"amqp://a%40b:p%3Aw%2Fd@broker/v%20h", {kAmqp, "broker", 5672, "a@b", "p:w/d", "v h"}},
      {"amqp://u:p@[::1]:5999/x/y", {kAmqp, "::1", 5999, "u", "p", "x/y"}},
      {"amqp://u:p@@host/", {kAmqp, "host", 5672, "u", "p@", "/"}},
      {"amqp://:@host:/?heartbeat=5", {kAmqp, "host", 5672, "", "", "/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Uri uri = ParseUri(c.text);
    EXPECT_EQ(uri.scheme, c.expected.scheme);
    EXPECT_EQ(uri.host, c.expected.host);
    EXPECT_EQ(uri.port, c.expected.port);
    EXPECT_EQ(uri.user, c.expected.user);
    EXPECT_EQ(uri.password, c.expected.password);
    EXPECT_EQ(uri.vhost, c.expected.vhost);
  }
}

TEST(ParseUriTest, RefusesWhatCannotBeAnAmqpUri) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"amqp://guest:guest@localhost:5672/ ", "URI must not contain whitespace"},
      {"amqp://gu est@localhost/", "URI must not contain whitespace"},
      {"amqp://localhost/\tv", "URI must not contain whitespace"},
      {"http://localhost:5672/", "AMQP scheme must be either 'amqp://' or 'amqps://'"},
      {"localhost:5672", "AMQP scheme must be either 'amqp://' or 'amqps://'"},
      {"", "AMQP scheme must be either 'amqp://' or 'amqps://'"},
      {"amqp://host:99999/", "invalid port in the URI: not a number from 1 to 65535"},
      {"amqp://host:ab/", "invalid port in the URI: not a number from 1 to 65535"},
      {"amqp://tamarind:SECRETWORD/", "invalid port in the URI: not a number from 1 to 65535"},
      {"amqp://u:pa/ss@host:5672/", "invalid port in the URI: not a number from 1 to 65535"},
      {"amqp://u:p%zz@host/", "invalid percent-encoding in the URI"},
      {"amqp://u:p%00rest@host/", "%00 is not allowed in the URI"},
      {"amqp://host/v%00h", "%00 is not allowed in the URI"},
      {"amqp://[::1/", "unclosed '[' in the URI host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseUri(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST(ParseUriTest, RefusesBeforeConnecting) {
  EXPECT_THROW(Connection::Open("amqp://u:p@127.0.0.1:1/ "), Error);
}

}  // namespace
}  // namespace tamarind::amqp
