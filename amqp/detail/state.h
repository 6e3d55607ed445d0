#pragma once
// What Connection and Channel share: the rabbitmq-c connection state and how its replies become
// errors. Private to the amqp layer.

#include <amqp.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamarind::amqp::detail {

struct StateDeleter {
  void operator()(amqp_connection_state_t state) const { amqp_destroy_connection(state); }
};
using StateHandle = std::unique_ptr<amqp_connection_state_t_, StateDeleter>;

struct ConnectionState {
  StateHandle handle;
  // False once the connection is closed, lost, or in a state the library cannot continue from
  // (after a time-out): nothing more is sent on it.
  bool open = false;
  uint16_t last_channel = 0;
  std::chrono::milliseconds rpc_timeout{0};
  std::optional<std::chrono::steady_clock::time_point> deadline;

  amqp_connection_state_t get() const { return handle.get(); }
};

inline amqp_bytes_t Bytes(std::string_view text) {
  return amqp_bytes_t{text.size(), const_cast<char*>(text.data())};
}

inline std::string Text(amqp_bytes_t bytes) {
  return std::string(static_cast<const char*>(bytes.bytes), bytes.len);
}

// rabbitmq-c's time-outs; a negative duration counts as none left.
inline timeval ToTimeval(std::chrono::microseconds duration) {
  const auto clamped = std::max(duration, std::chrono::microseconds{0});
  return timeval{static_cast<time_t>(clamped.count() / 1'000'000),
                 static_cast<suseconds_t>(clamped.count() % 1'000'000)};
}

// "Exception (406) Reason: "PRECONDITION_FAILED - ..."" from a channel.close or
// connection.close method.
std::string ServerCloseText(const amqp_method_t& method);

// Answers a close that the broker sent (channel.close-ok or connection.close-ok) and marks what
// it closed. Returns true when the method was such a close.
bool AnswerServerClose(ConnectionState& connection, uint16_t channel, const amqp_method_t& method,
                       bool& channel_open);

// Throws Error with the reason unless the reply is normal. A library failure leaves the
// connection unusable; a close from the broker is answered first.
void Check(ConnectionState& connection, uint16_t channel, bool& channel_open,
           const amqp_rpc_reply_t& reply);

// Before a step that waits for the broker, on a connection with a deadline: cuts the step's
// wait to the time left. Returns false once the deadline has passed; the connection is then
// marked closed, so that it is dropped with its socket instead of closed by a handshake.
bool FitToDeadline(ConnectionState& connection);

// Throws Error for a non-zero rabbitmq-c status; the connection is then unusable.
void CheckStatus(ConnectionState& connection, int status);

}  // namespace tamarind::amqp::detail
