#include "amqp/detail/state.h"

#include <fmt/format.h>

#include "amqp/amqp.h"

namespace tamarind::amqp::detail {

std::string ServerCloseText(const amqp_method_t& method) {
  if (method.id == AMQP_CHANNEL_CLOSE_METHOD) {
    const auto* close = static_cast<const amqp_channel_close_t*>(method.decoded);
    return fmt::format("Exception ({}) Reason: {:?}", close->reply_code, Text(close->reply_text));
  }
  if (method.id == AMQP_CONNECTION_CLOSE_METHOD) {
    const auto* close = static_cast<const amqp_connection_close_t*>(method.decoded);
    return fmt::format("Exception ({}) Reason: {:?}", close->reply_code, Text(close->reply_text));
  }
  return fmt::format("unexpected method 0x{:08x} from the broker", method.id);
}

bool AnswerServerClose(ConnectionState& connection, uint16_t channel, const amqp_method_t& method,
                       bool& channel_open) {
  if (method.id == AMQP_CHANNEL_CLOSE_METHOD) {
    amqp_channel_close_ok_t close_ok{};
    amqp_send_method(connection.get(), channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &close_ok);
    channel_open = false;
    return true;
  }
  if (method.id == AMQP_CONNECTION_CLOSE_METHOD) {
    amqp_connection_close_ok_t close_ok{};
    amqp_send_method(connection.get(), 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &close_ok);
    connection.open = false;
    channel_open = false;
    return true;
  }
  return false;
}

void Check(ConnectionState& connection, uint16_t channel, bool& channel_open,
           const amqp_rpc_reply_t& reply) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return;
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      AnswerServerClose(connection, channel, reply.reply, channel_open);
      throw Error(ServerCloseText(reply.reply));
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      connection.open = false;
      channel_open = false;
      throw Error(amqp_error_string2(reply.library_error));
    case AMQP_RESPONSE_NONE:
      break;
  }
  connection.open = false;
  channel_open = false;
  throw Error("no reply from the broker");
}

bool FitToDeadline(ConnectionState& connection) {
  if (!connection.deadline) return true;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      *connection.deadline - std::chrono::steady_clock::now());
  if (left <= std::chrono::microseconds{0}) {
    connection.open = false;
    return false;
  }
  timeval timeout = ToTimeval(std::min<std::chrono::microseconds>(left, connection.rpc_timeout));
  amqp_set_rpc_timeout(connection.get(), &timeout);
  return true;
}

void CheckStatus(ConnectionState& connection, int status) {
  if (status == AMQP_STATUS_OK) return;
  connection.open = false;
  throw Error(amqp_error_string2(status));
}

}  // namespace tamarind::amqp::detail
