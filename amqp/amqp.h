#pragma once
// AMQP 0-9-1 client over rabbitmq-c: a connection, one channel on it, queue declaration,
// consumption with manual or automatic acknowledgement, and publication with or without
// publisher confirms.
//
// A connection and its channels belong to one thread at a time: rabbitmq-c has no reader thread
// of its own, so heartbeats are sent and checked only while a call of this layer runs (waiting
// for a delivery, a confirmation or an RPC reply). Every failure is thrown as amqp::Error whose
// text carries the library's or the broker's reason, never the password.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "secret/secret.h"

namespace tamarind::amqp {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An AMQP URI taken apart: amqp[s]://user:password@host:port/vhost, with user, password and
// vhost percent-decoded. Missing user info leaves user and password empty (there are no
// built-in credentials); the port defaults to 5672 (amqp) or 5671 (amqps); an empty path or
// "/" alone gives the vhost "/".
struct Uri {
  enum class Scheme { kAmqp, kAmqps };
  Scheme scheme = Scheme::kAmqp;
  std::string host;
  int port = 5672;
  std::string user;
  std::string password;
  std::string vhost = "/";
};

// Throws Error("URI must not contain whitespace"), Error("AMQP scheme must be either
// 'amqp://' or 'amqps://'") or another Error for a malformed authority or port.
Uri ParseUri(std::string_view text);

struct ConnectOptions {
  std::chrono::seconds heartbeat{10};
  // The TCP connection, and then the whole opening handshake, each within this time.
  std::chrono::milliseconds connect_timeout{30'000};
  // No single RPC (declare, qos, consume, close, ...) waits longer than this for its reply.
  std::chrono::milliseconds rpc_timeout{30'000};
  // For a connection with one job to do in a bounded time: no step waits past it (each gets
  // at most the time left), and once it has passed, the connection is dropped without the
  // closing handshake, which a broker that stopped reading (one blocking publishers) would
  // never answer. Steps started after it throw Error.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct QueueOptions {
  bool passive = false;
  bool durable = false;
  bool auto_delete = false;
  bool exclusive = false;
};

struct QueueInfo {
  std::string name;
  uint32_t message_count = 0;
  uint32_t consumer_count = 0;
};

enum class AckMode { kManual, kAutomatic };
enum class AckScope { kSingle, kMultiple };
enum class Requeue { kNo, kYes };
enum class Confirmation { kAck, kNack };

struct Publication {
  std::string_view exchange{};  // empty: the default exchange
  std::string_view routing_key{};
  // Only the content-type property is sent, and only when not empty.
  std::string_view content_type{};
  bool mandatory = false;
  bool immediate = false;
};

struct Delivery {
  uint64_t delivery_tag = 0;
  bool redelivered = false;
  std::string exchange;
  std::string routing_key;
  std::string body;
};

namespace detail {
struct ConnectionState;
}

class Channel;

class Connection {
 public:
  // Parses the URI, connects and logs in (PLAIN) with the options.
  static Connection Open(const secret::Value& uri, const ConnectOptions& options = {});

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  // Closes the connection when it is still open, ignoring any failure.
  ~Connection();

  // Opens the next free channel. The channel must not outlive the connection.
  Channel OpenChannel();

  // Sends connection.close and awaits its acknowledgement; a no-op when already closed.
  void Close();
  bool IsOpen() const;

 private:
  explicit Connection(std::unique_ptr<detail::ConnectionState> state);
  std::unique_ptr<detail::ConnectionState> state_;
};

class Channel {
 public:
  Channel(Channel&&) noexcept;
  Channel& operator=(Channel&&) noexcept;
  // Closes the channel when it and its connection are still open, ignoring any failure.
  ~Channel();

  QueueInfo DeclareQueue(std::string_view name, const QueueOptions& options = {});
  // Deletes the queue whatever it holds; returns the number of messages deleted with it.
  uint32_t DeleteQueue(std::string_view name);
  // At most `prefetch_count` unacknowledged deliveries on this channel.
  void Qos(uint16_t prefetch_count);
  // Starts a consumer; an empty tag lets the broker choose one. Returns the consumer tag.
  std::string Consume(std::string_view queue, std::string_view consumer_tag, AckMode mode);

  // The next delivery for this channel, waiting up to `wait`; nullopt when none came in time.
  // Throws Error when the consumer is cancelled by the broker or the channel or connection is
  // closed or lost.
  std::optional<Delivery> NextDelivery(std::chrono::milliseconds wait);

  void Ack(uint64_t delivery_tag, AckScope scope = AckScope::kSingle);
  void Reject(uint64_t delivery_tag, Requeue requeue);

  // Puts the channel in confirm mode: every later publication gets a sequence number.
  void EnableConfirms();
  // Returns the publication's sequence number in confirm mode, 0 otherwise. The body is sent
  // as it is.
  uint64_t Publish(const Publication& publication, std::string_view body);
  // Waits for the broker's ack or nack of the publication `sequence`; throws Error when none
  // comes before the deadline. Deliveries arriving meanwhile on the connection are dropped, so
  // a channel that waits for confirmations should not consume.
  Confirmation AwaitConfirmation(uint64_t sequence, std::chrono::steady_clock::time_point deadline);

  // Sends channel.close and awaits its acknowledgement; a no-op when already closed.
  void Close();
  bool IsOpen() const;

 private:
  friend class Connection;
  Channel(detail::ConnectionState* connection, uint16_t id);
  // Throws Error unless the channel is open: nothing may be sent on a closed one.
  void RequireOpen() const;
  // Before an RPC: RequireOpen, and throws Error once the connection's deadline has passed.
  void BeforeRpc();
  void Settle(uint64_t delivery_tag, bool multiple, Confirmation outcome);

  detail::ConnectionState* connection_;
  uint16_t id_;
  bool open_ = true;
  uint64_t next_sequence_ = 0;  // 0: not in confirm mode
  uint64_t settled_through_ = 0;
  std::map<uint64_t, Confirmation> settled_;
};

}  // namespace tamarind::amqp
