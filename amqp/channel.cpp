#include <fmt/format.h>
#include <sys/time.h>

#include <algorithm>
#include <utility>

#include "amqp/amqp.h"
#include "amqp/detail/state.h"

namespace tamarind::amqp {

Channel::Channel(detail::ConnectionState* connection, uint16_t id)
    : connection_(connection), id_(id) {}

Channel::Channel(Channel&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      id_(other.id_),
      open_(std::exchange(other.open_, false)),
      next_sequence_(other.next_sequence_),
      settled_through_(other.settled_through_),
      settled_(std::move(other.settled_)) {}

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    if (IsOpen() && detail::FitToDeadline(*connection_)) {
      amqp_channel_close(connection_->get(), id_, AMQP_REPLY_SUCCESS);
    }
    connection_ = std::exchange(other.connection_, nullptr);
    id_ = other.id_;
    open_ = std::exchange(other.open_, false);
    next_sequence_ = other.next_sequence_;
    settled_through_ = other.settled_through_;
    settled_ = std::move(other.settled_);
  }
  return *this;
}

Channel::~Channel() {
  if (IsOpen() && detail::FitToDeadline(*connection_)) {
    amqp_channel_close(connection_->get(), id_, AMQP_REPLY_SUCCESS);
  }
}

bool Channel::IsOpen() const { return connection_ != nullptr && open_ && connection_->open; }

void Channel::RequireOpen() const {
  if (!IsOpen()) throw Error("the channel is closed");
}

void Channel::BeforeRpc() {
  RequireOpen();
  if (!detail::FitToDeadline(*connection_)) throw Error("the connection's deadline has passed");
}

QueueInfo Channel::DeclareQueue(std::string_view name, const QueueOptions& options) {
  BeforeRpc();
  const amqp_queue_declare_ok_t* ok =
      amqp_queue_declare(connection_->get(), id_, detail::Bytes(name), options.passive,
                         options.durable, options.exclusive, options.auto_delete, amqp_empty_table);
  detail::Check(*connection_, id_, open_, amqp_get_rpc_reply(connection_->get()));
  return QueueInfo{detail::Text(ok->queue), ok->message_count, ok->consumer_count};
}

uint32_t Channel::DeleteQueue(std::string_view name) {
  BeforeRpc();
  const amqp_queue_delete_ok_t* ok =
      amqp_queue_delete(connection_->get(), id_, detail::Bytes(name), 0, 0);
  detail::Check(*connection_, id_, open_, amqp_get_rpc_reply(connection_->get()));
  return ok->message_count;
}

void Channel::Qos(uint16_t prefetch_count) {
  BeforeRpc();
  amqp_basic_qos(connection_->get(), id_, 0, prefetch_count, 0);
  detail::Check(*connection_, id_, open_, amqp_get_rpc_reply(connection_->get()));
}

std::string Channel::Consume(std::string_view queue, std::string_view consumer_tag, AckMode mode) {
  BeforeRpc();
  const amqp_basic_consume_ok_t* ok =
      amqp_basic_consume(connection_->get(), id_, detail::Bytes(queue), detail::Bytes(consumer_tag),
                         0, mode == AckMode::kAutomatic ? 1 : 0, 0, amqp_empty_table);
  detail::Check(*connection_, id_, open_, amqp_get_rpc_reply(connection_->get()));
  return detail::Text(ok->consumer_tag);
}

std::optional<Delivery> Channel::NextDelivery(std::chrono::milliseconds wait) {
  RequireOpen();
  amqp_connection_state_t state = connection_->get();
  amqp_maybe_release_buffers(state);
  amqp_envelope_t envelope{};
  timeval timeout = detail::ToTimeval(wait);
  const amqp_rpc_reply_t reply = amqp_consume_message(state, &envelope, &timeout, 0);
  if (reply.reply_type == AMQP_RESPONSE_NORMAL) {
    Delivery delivery{envelope.delivery_tag, envelope.redelivered != 0,
                      detail::Text(envelope.exchange), detail::Text(envelope.routing_key),
                      detail::Text(envelope.message.body)};
    amqp_destroy_envelope(&envelope);
    return delivery;
  }
  if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION &&
      reply.library_error == AMQP_STATUS_TIMEOUT) {
    return std::nullopt;
  }
  if (reply.reply_type != AMQP_RESPONSE_LIBRARY_EXCEPTION ||
      reply.library_error != AMQP_STATUS_UNEXPECTED_STATE) {
    detail::Check(*connection_, id_, open_, reply);
    return std::nullopt;
  }
  // A frame other than a delivery is waiting: a cancellation, a close or a confirmation.
  amqp_frame_t frame{};
  detail::CheckStatus(*connection_, amqp_simple_wait_frame(state, &frame));
  if (frame.frame_type != AMQP_FRAME_METHOD) return std::nullopt;
  const amqp_method_t& method = frame.payload.method;
  switch (method.id) {
    case AMQP_BASIC_CANCEL_METHOD:
      throw Error("the broker cancelled the consumer");
    case AMQP_BASIC_ACK_METHOD: {
      const auto* ack = static_cast<const amqp_basic_ack_t*>(method.decoded);
      Settle(ack->delivery_tag, ack->multiple != 0, Confirmation::kAck);
      return std::nullopt;
    }
    case AMQP_BASIC_NACK_METHOD: {
      const auto* nack = static_cast<const amqp_basic_nack_t*>(method.decoded);
      Settle(nack->delivery_tag, nack->multiple != 0, Confirmation::kNack);
      return std::nullopt;
    }
    default:
      if (detail::AnswerServerClose(*connection_, id_, method, open_)) {
        throw Error(detail::ServerCloseText(method));
      }
      return std::nullopt;
  }
}

void Channel::Ack(uint64_t delivery_tag, AckScope scope) {
  RequireOpen();
  detail::CheckStatus(*connection_, amqp_basic_ack(connection_->get(), id_, delivery_tag,
                                                   scope == AckScope::kMultiple ? 1 : 0));
}

void Channel::Reject(uint64_t delivery_tag, Requeue requeue) {
  RequireOpen();
  detail::CheckStatus(*connection_, amqp_basic_reject(connection_->get(), id_, delivery_tag,
                                                      requeue == Requeue::kYes ? 1 : 0));
}

void Channel::EnableConfirms() {
  BeforeRpc();
  amqp_confirm_select(connection_->get(), id_);
  detail::Check(*connection_, id_, open_, amqp_get_rpc_reply(connection_->get()));
  if (next_sequence_ == 0) next_sequence_ = 1;
}

uint64_t Channel::Publish(const Publication& publication, std::string_view body) {
  RequireOpen();
  amqp_basic_properties_t properties{};
  if (!publication.content_type.empty()) {
    properties._flags = AMQP_BASIC_CONTENT_TYPE_FLAG;
    properties.content_type = detail::Bytes(publication.content_type);
  }
  detail::CheckStatus(
      *connection_,
      amqp_basic_publish(connection_->get(), id_, detail::Bytes(publication.exchange),
                         detail::Bytes(publication.routing_key), publication.mandatory ? 1 : 0,
                         publication.immediate ? 1 : 0, &properties, detail::Bytes(body)));
  return next_sequence_ == 0 ? 0 : next_sequence_++;
}

void Channel::Settle(uint64_t delivery_tag, bool multiple, Confirmation outcome) {
  if (!multiple) {
    settled_.insert_or_assign(delivery_tag, outcome);
    return;
  }
  for (uint64_t sequence = settled_through_ + 1; sequence <= delivery_tag; ++sequence) {
    settled_.try_emplace(sequence, outcome);
  }
  settled_through_ = std::max(settled_through_, delivery_tag);
}

Confirmation Channel::AwaitConfirmation(uint64_t sequence,
                                        std::chrono::steady_clock::time_point deadline) {
  if (sequence == 0 || sequence >= next_sequence_) {
    throw Error(fmt::format("no publication {} awaits a confirmation", sequence));
  }
  if (connection_ != nullptr && connection_->deadline) {
    deadline = std::min(deadline, *connection_->deadline);
  }
  while (true) {
    if (const auto found = settled_.find(sequence); found != settled_.end()) {
      const Confirmation outcome = found->second;
      settled_.erase(found);
      return outcome;
    }
    RequireOpen();
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::microseconds{0}) {
      throw Error(fmt::format("no confirmation of publication {} before the deadline", sequence));
    }
    amqp_frame_t frame{};
    timeval timeout = detail::ToTimeval(left);
    const int status = amqp_simple_wait_frame_noblock(connection_->get(), &frame, &timeout);
    if (status == AMQP_STATUS_TIMEOUT) continue;
    detail::CheckStatus(*connection_, status);
    if (frame.frame_type != AMQP_FRAME_METHOD) continue;
    const amqp_method_t& method = frame.payload.method;
    if (method.id == AMQP_CONNECTION_CLOSE_METHOD) {
      detail::AnswerServerClose(*connection_, id_, method, open_);
      throw Error(detail::ServerCloseText(method));
    }
    if (frame.channel != id_) continue;
    if (method.id == AMQP_BASIC_ACK_METHOD) {
      const auto* ack = static_cast<const amqp_basic_ack_t*>(method.decoded);
      Settle(ack->delivery_tag, ack->multiple != 0, Confirmation::kAck);
    } else if (method.id == AMQP_BASIC_NACK_METHOD) {
      const auto* nack = static_cast<const amqp_basic_nack_t*>(method.decoded);
      Settle(nack->delivery_tag, nack->multiple != 0, Confirmation::kNack);
    } else if (detail::AnswerServerClose(*connection_, id_, method, open_)) {
      throw Error(detail::ServerCloseText(method));
    }
  }
}

void Channel::Close() {
  if (!IsOpen()) return;
  if (!detail::FitToDeadline(*connection_)) throw Error("the connection's deadline has passed");
  const amqp_rpc_reply_t reply = amqp_channel_close(connection_->get(), id_, AMQP_REPLY_SUCCESS);
  detail::Check(*connection_, id_, open_, reply);
  open_ = false;
}

}  // namespace tamarind::amqp
