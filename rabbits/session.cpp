#include "rabbits/session.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace tamarind::rabbits {
namespace {

constexpr std::string_view kConnectStep = "Failed to connect to RabbitMQ";
constexpr std::string_view kChannelStep = "Failed to open a channel";
constexpr std::string_view kDeclareStep = "Failed to declare a queue";
constexpr std::string_view kConsumeStep = "Failed to register a consumer";

// Stands for the command in a consumer tag that would otherwise reach the broker's limit.
constexpr std::string_view kLongCommand = "tamarind";
constexpr std::size_t kConsumerTagLimit = 256;

// The command the process was started by, as its first argument names it.
const std::string& StartCommand() {
  static const std::string command = [] {
    std::string first;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::getline(cmdline, first, '\0');
    return first;
  }();
  return command;
}

// "ctag-<command>-<n>", n counting the consumers of the process from 1.
std::string NextConsumerTag() {
  static std::atomic<uint64_t> consumers{0};
  const uint64_t number = ++consumers;
  std::string tag = fmt::format("ctag-{}-{}", StartCommand(), number);
  if (tag.size() >= kConsumerTagLimit) tag = fmt::format("ctag-{}-{}", kLongCommand, number);
  return tag;
}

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

Session OpenSession(const secret::Value& broker_url) {
  amqp::Connection connection =
      Attempt(kConnectStep, [&] { return amqp::Connection::Open(broker_url); });
  amqp::Channel channel = Attempt(kChannelStep, [&] { return connection.OpenChannel(); });
  const amqp::QueueInfo queue =
      Attempt(kDeclareStep, [&] { return channel.DeclareQueue(kQueueName); });
  Attempt(kConsumeStep, [&] {
    channel.Qos(kPrefetch);
    channel.Consume(queue.name, NextConsumerTag(), amqp::AckMode::kManual);
  });
  return Session{std::move(connection), std::move(channel)};
}

}  // namespace tamarind::rabbits
