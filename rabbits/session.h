#pragma once
// One broker session of the worker: connection, channel, the queue "hello" and its consumer.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "amqp/amqp.h"
#include "secret/secret.h"

namespace tamarind::rabbits {

inline constexpr std::string_view kQueueName = "hello";
// The largest batch stored in one pipeline, and so the most rows a crash leaves committed but
// unacknowledged.
inline constexpr uint16_t kBatchLimit = 100;
// Unacknowledged deliveries the broker may send ahead: bounds the worker's memory whatever the
// backlog. Several batches, so that the next one has arrived while one is being stored; with
// one, the database idled for a broker round trip after every batch, and with two the broker's
// deliveries still fell behind a batch stored with one log flush.
inline constexpr uint16_t kPrefetch = 4 * kBatchLimit;

// A start-up step that failed, named as the standard log names it ("Failed to open a
// channel"), with the client's reason.
class SessionError : public std::runtime_error {
 public:
  SessionError(std::string_view step, std::string_view reason);
  const std::string& step() const { return step_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string step_;
  std::string reason_;
};

// Dropping a session closes the channel, then the connection (members are destroyed in reverse
// order of declaration).
struct Session {
  amqp::Connection connection;
  amqp::Channel channel;
};

// Connects, opens a channel, declares "hello" (not durable) and consumes from it with manual
// acknowledgement. Throws SessionError; what was opened is closed again, channel first.
Session OpenSession(const secret::Value& broker_url);

}  // namespace tamarind::rabbits
