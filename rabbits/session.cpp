#include "rabbits/session.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace tamarind::rabbits {
namespace {

constexpr std::string_view kConnectStep = "Failed to connect to RabbitMQ";
constexpr std::string_view kChannelStep = "Failed to open a channel";
constexpr std::string_view kDeclareStep = "Failed to declare a queue";
constexpr std::string_view kConsumeStep = "Failed to register a consumer";

template <class Step>
auto Attempt(std::string_view step_text, Step&& step) {
  try {
    return step();
  } catch (const amqp::Error& error) {
    throw SessionError(step_text, error.what());
  }
}

}  // namespace

SessionError::SessionError(std::string_view step, std::string_view reason)
    : std::runtime_error(fmt::format("{}: {}", step, reason)), step_(step), reason_(reason) {}

void Session::Close() noexcept {
  try {
    channel.Close();
  } catch (const amqp::Error&) {
  }
  try {
    connection.Close();
  } catch (const amqp::Error&) {
  }
}

Session OpenSession(const std::string& broker_url) {
  amqp::Connection connection =
      Attempt(kConnectStep, [&] { return amqp::Connection::Open(broker_url); });
  amqp::Channel channel = Attempt(kChannelStep, [&] { return connection.OpenChannel(); });
  const amqp::QueueInfo queue =
      Attempt(kDeclareStep, [&] { return channel.DeclareQueue(kQueueName); });
  Attempt(kConsumeStep, [&] {
    channel.Qos(kPrefetch);
    channel.Consume(queue.name, "", amqp::AckMode::kManual);
  });
  return Session{std::move(connection), std::move(channel)};
}

}  // namespace tamarind::rabbits
