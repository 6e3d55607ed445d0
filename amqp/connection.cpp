#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>
#include <sys/time.h>

#include <array>

#include "amqp/amqp.h"
#include "amqp/detail/state.h"

namespace tamarind::amqp {
namespace {

constexpr std::string_view kProduct = "tamarind";
constexpr std::string_view kVersion = "1.0";
constexpr std::array<std::string_view, 4> kCapabilities = {
    "connection.blocked", "consumer_cancel_notify", "basic.nack", "publisher_confirms"};

amqp_table_entry_t TextEntry(std::string_view key, std::string_view value) {
  amqp_table_entry_t entry{};
  entry.key = detail::Bytes(key);
  entry.value.kind = AMQP_FIELD_KIND_UTF8;
  entry.value.value.bytes = detail::Bytes(value);
  return entry;
}

amqp_socket_t* NewSocket(amqp_connection_state_t state, Uri::Scheme scheme) {
  if (scheme == Uri::Scheme::kAmqp) return amqp_tcp_socket_new(state);
  amqp_socket_t* socket = amqp_ssl_socket_new(state);
  if (socket != nullptr) {
    amqp_ssl_socket_set_verify_peer(socket, 1);
    amqp_ssl_socket_set_verify_hostname(socket, 1);
  }
  return socket;
}

void OpenSocket(amqp_socket_t* socket, const Uri& uri, std::chrono::milliseconds timeout) {
  timeval connect_timeout = detail::ToTimeval(timeout);
  const int status = amqp_socket_open_noblock(socket, uri.host.c_str(), uri.port, &connect_timeout);
  // Host and port stay out of the text: from a URI whose password holds an unescaped '/', '?'
  // or '#', they are the user name and the first piece of the password.
  if (status != AMQP_STATUS_OK) {
    throw Error(fmt::format("cannot connect to the broker: {}", amqp_error_string2(status)));
  }
}

void LogIn(detail::ConnectionState& state, const Uri& uri, const ConnectOptions& options) {
  std::array<amqp_table_entry_t, kCapabilities.size()> capability_entries{};
  for (std::size_t i = 0; i < kCapabilities.size(); ++i) {
    capability_entries[i].key = detail::Bytes(kCapabilities[i]);
    capability_entries[i].value.kind = AMQP_FIELD_KIND_BOOLEAN;
    capability_entries[i].value.value.boolean = 1;
  }
  const std::string platform = fmt::format("Linux, rabbitmq-c {}", amqp_version());
  std::array<amqp_table_entry_t, 4> entries = {
      TextEntry("product", kProduct),
      TextEntry("version", kVersion),
      TextEntry("platform", platform),
      amqp_table_entry_t{},
  };
  entries[3].key = detail::Bytes("capabilities");
  entries[3].value.kind = AMQP_FIELD_KIND_TABLE;
  entries[3].value.value.table =
      amqp_table_t{static_cast<int>(capability_entries.size()), capability_entries.data()};
  const amqp_table_t properties{static_cast<int>(entries.size()), entries.data()};

  // Channel maximum and frame size 0: the broker's proposals are taken.
  const amqp_rpc_reply_t reply = amqp_login_with_properties(
      state.get(), uri.vhost.c_str(), 0, 0, static_cast<int>(options.heartbeat.count()),
      &properties, AMQP_SASL_METHOD_PLAIN, uri.user.c_str(), uri.password.c_str());
  bool no_channel = false;
  state.open = true;
  detail::Check(state, 0, no_channel, reply);
}

}  // namespace

Connection Connection::Open(const secret::Value& uri_text, const ConnectOptions& options) {
  const Uri uri = ParseUri(uri_text.Reveal());
  // Each part of the opening waits at most for what the deadline leaves.
  const auto within = [&options](std::chrono::milliseconds limit) {
    if (!options.deadline) return limit;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *options.deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds{0}) {
      throw Error("the connection's deadline has passed");
    }
    return std::min(limit, left);
  };
  auto state = std::make_unique<detail::ConnectionState>();
  state->rpc_timeout = options.rpc_timeout;
  state->deadline = options.deadline;
  state->handle.reset(amqp_new_connection());
  if (!state->handle) throw Error("cannot allocate a connection");
  // The socket belongs to the connection state and goes with it.
  amqp_socket_t* socket = NewSocket(state->get(), uri.scheme);
  if (socket == nullptr) throw Error("cannot create a socket");
  OpenSocket(socket, uri, within(options.connect_timeout));

  timeval handshake_timeout = detail::ToTimeval(within(options.connect_timeout));
  timeval rpc_timeout = detail::ToTimeval(within(options.rpc_timeout));
  amqp_set_handshake_timeout(state->get(), &handshake_timeout);
  amqp_set_rpc_timeout(state->get(), &rpc_timeout);
  LogIn(*state, uri, options);
  return Connection(std::move(state));
}

Connection::Connection(std::unique_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (IsOpen() && detail::FitToDeadline(*state_)) {
      amqp_connection_close(state_->get(), AMQP_REPLY_SUCCESS);
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() {
  if (IsOpen() && detail::FitToDeadline(*state_)) {
    amqp_connection_close(state_->get(), AMQP_REPLY_SUCCESS);
  }
}

bool Connection::IsOpen() const { return state_ && state_->open; }

Channel Connection::OpenChannel() {
  if (!IsOpen()) throw Error("the connection is closed");
  if (!detail::FitToDeadline(*state_)) throw Error("the connection's deadline has passed");
  const uint16_t id = ++state_->last_channel;
  amqp_channel_open(state_->get(), id);
  bool channel_open = true;
  detail::Check(*state_, id, channel_open, amqp_get_rpc_reply(state_->get()));
  return Channel(state_.get(), id);
}

void Connection::Close() {
  if (!IsOpen()) return;
  if (!detail::FitToDeadline(*state_)) throw Error("the connection's deadline has passed");
  const amqp_rpc_reply_t reply = amqp_connection_close(state_->get(), AMQP_REPLY_SUCCESS);
  bool no_channel = false;
  detail::Check(*state_, 0, no_channel, reply);
  state_->open = false;
}

}  // namespace tamarind::amqp
