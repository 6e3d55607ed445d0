#include "controllers/konsumens_message.h"

#include <chrono>
#include <cstdint>

#include "amqp/amqp.h"
#include "controllers/controllers.h"
#include "stdlog/stdlog.h"

namespace tamarind::controllers {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kQueueName = "hello";
constexpr std::string_view kContentType = "text/plain";
constexpr std::chrono::seconds kPublishDeadline = 5s;

// A dead or blocked broker must answer the client within seconds, not the minute-long
// defaults of the worker's connection.
const amqp::ConnectOptions kConnectOptions{
    .heartbeat = 10s, .connect_timeout = 3s, .rpc_timeout = 3s};

enum class Outcome { kConfirmed, kRefused, kFailed };

void Count(const Broker& broker, Outcome outcome) {
  if (!broker.metrics) return;
  switch (outcome) {
    case Outcome::kConfirmed:
      return broker.metrics->confirmed.Increment();
    case Outcome::kRefused:
      return broker.metrics->refused.Increment();
    case Outcome::kFailed:
      return broker.metrics->failed.Increment();
  }
}

}  // namespace

PublisherMetrics PublisherMetrics::Register(metrics::Registry& registry) {
  auto& family =
      registry.AddCounter("tamarind_registrations_published_total",
                          "Registrations the API handed to the broker, by outcome.", {"outcome"});
  return PublisherMetrics{.confirmed = family.With({"confirmed"}),
                          .refused = family.With({"refused"}),
                          .failed = family.With({"failed"})};
}

std::string CreateKonsumensMessage(const KonsumensController& controller) {
  try {
    // Declared in this order so that leaving the scope closes the channel before the connection.
    amqp::Connection connection = amqp::Connection::Open(controller.broker().url, kConnectOptions);
    amqp::Channel channel = connection.OpenChannel();
    const amqp::QueueInfo queue = channel.DeclareQueue(kQueueName);
    channel.EnableConfirms();
    const auto deadline = std::chrono::steady_clock::now() + kPublishDeadline;
    const uint64_t sequence =
        channel.Publish(amqp::Publication{.routing_key = queue.name, .content_type = kContentType},
                        controller.Body());
    if (channel.AwaitConfirmation(sequence, deadline) != amqp::Confirmation::kAck) {
      Count(controller.broker(), Outcome::kRefused);
      return std::string(kPublishError);
    }
    Count(controller.broker(), Outcome::kConfirmed);
    stdlog::Print(" [x] Sent {}\n", "send data");
    return std::string(kPublishSuccess);
  } catch (const amqp::Error&) {
    // The client learns only that registration failed; the broker's reason is not its business.
    Count(controller.broker(), Outcome::kFailed);
    return std::string(kPublishError);
  }
}

}  // namespace tamarind::controllers
