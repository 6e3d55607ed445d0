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

std::string Publish(const std::string& url, std::string_view body, Clock::time_point deadline) {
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
      return std::string(kPublishError);
    }
    stdlog::Print(" [x] Sent {}\n", "send data");
    return std::string(kPublishSuccess);
  } catch (const amqp::Error&) {
    // The client learns only that registration failed; the broker's reason is not its business.
    return std::string(kPublishError);
  }
}

// What the publishing thread hands back; shared, since a request past its deadline no
// longer waits for it.
struct Outcome {
  engine::Signal done;
  std::string answer;
};

}  // namespace

std::string CreateKonsumensMessage(const KonsumensController& controller) {
  const auto deadline = Clock::now() + kPublishDeadline;
  const Broker& broker = controller.broker();
  if (broker.publishers == nullptr) return Publish(broker.url, controller.Body(), deadline);
  auto outcome = std::make_shared<Outcome>();
  broker.publishers->Post(
      [outcome, url = broker.url, body = std::string(controller.Body()), deadline] {
        outcome->answer = Publish(url, body, deadline);
        outcome->done.Notify();
      });
  if (!outcome->done.WaitUntil(deadline)) return std::string(kPublishError);
  return outcome->answer;
}

}  // namespace tamarind::controllers
