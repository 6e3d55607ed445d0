#include "controllers/konsumens_message.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "amqp/amqp.h"
#include "controllers/controllers.h"
#include "stdlog/stdlog.h"

namespace tamarind::controllers {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kQueueName = "hello";
constexpr std::string_view kContentType = "text/plain";
// From the connect to the confirmation, also while the broker blocks publishers.
constexpr std::chrono::seconds kPublishDeadline = 5s;

enum class Outcome { kConfirmed, kRefused, kFailed };

Outcome Publish(const secret::Value& url, std::string_view body, Clock::time_point deadline) {
  try {
    // A dead or blocked broker must answer the client within the deadline, not the
    // minute-long defaults of the worker's connection.
    const amqp::ConnectOptions options{
        .heartbeat = 10s, .connect_timeout = 3s, .rpc_timeout = 3s, .deadline = deadline};
    // Declared in this order so that leaving the scope closes the channel before the connection.
    amqp::Connection connection = amqp::Connection::Open(url, options);
    amqp::Channel channel = connection.OpenChannel();
    const amqp::QueueInfo queue = channel.DeclareQueue(kQueueName);
    channel.EnableConfirms();
    const uint64_t sequence = channel.Publish(
        amqp::Publication{.routing_key = queue.name, .content_type = kContentType}, body);
    if (channel.AwaitConfirmation(sequence, deadline) != amqp::Confirmation::kAck) {
      return Outcome::kRefused;
    }
    stdlog::Print(" [x] Sent {}\n", "send data");
    return Outcome::kConfirmed;
  } catch (const amqp::Error&) {
    // The client learns only that registration failed; the broker's reason is not its business.
    return Outcome::kFailed;
  }
}

// What the publishing thread hands back; shared, since a request past its deadline no
// longer waits for it.
struct Handover {
  engine::Signal done;
  Outcome outcome = Outcome::kFailed;
};

Outcome PublishWithin(const Broker& broker, std::string_view body, Clock::time_point deadline) {
  if (broker.publishers == nullptr) return Publish(broker.url, body, deadline);
  auto handover = std::make_shared<Handover>();
  broker.publishers->Post([handover, url = broker.url, body = std::string(body), deadline] {
    handover->outcome = Publish(url, body, deadline);
    handover->done.Notify();
  });
  if (!handover->done.WaitUntil(deadline)) return Outcome::kFailed;
  return handover->outcome;
}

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
  const Outcome outcome =
      PublishWithin(controller.broker(), controller.Body(), Clock::now() + kPublishDeadline);
  Count(controller.broker(), outcome);
  return std::string(outcome == Outcome::kConfirmed ? kPublishSuccess : kPublishError);
}

}  // namespace tamarind::controllers
