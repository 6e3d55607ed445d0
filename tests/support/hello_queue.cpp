/*
 * Helpers for the queue "hello": each call opens its own broker connection, which closes when the
 * call returns. A registration body is built as JSON text from its two fields.
 */
#include "tests/support/hello_queue.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>

#include "amqp/amqp.h"

namespace tamarind::testing {

std::string BrokerUrl() { return std::getenv("BROKER_URL"); }

void DeleteHello() {
  amqp::Connection connection = amqp::Connection::Open(BrokerUrl());
  connection.OpenChannel().DeleteQueue("hello");
}

std::string Registration(std::string_view nik, std::string_view date_birth) {
  // The doubled braces are literal braces: ("7", "1990-05-17") gives {"Nik":"7","Full_name":"Name
  // 7","Salary":1000,"Date_birth":"1990-05-17"}. The values are inserted without JSON escaping.
  return fmt::format(R"({{"Nik":"{}","Full_name":"Name {}","Salary":1000,"Date_birth":"{}"}})", nik,
                     nik, date_birth);
}

bool PublishToHello(const std::vector<std::string>& bodies, std::chrono::seconds confirmed_within) {
  amqp::Connection connection = amqp::Connection::Open(BrokerUrl());
  amqp::Channel channel = connection.OpenChannel();
  channel.DeclareQueue("hello");
  channel.EnableConfirms();
  uint64_t last = 0;
  for (const auto& body : bodies) {
    last = channel.Publish({.routing_key = "hello", .content_type = "text/plain"}, body);
  }
  // With no bodies nothing was published, so there is nothing to confirm; otherwise only the
  // number of the last publish is awaited.
  if (last == 0) return true;
  return channel.AwaitConfirmation(last, std::chrono::steady_clock::now() + confirmed_within) ==
         amqp::Confirmation::kAck;
}

}  // namespace tamarind::testing
