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

}  // namespace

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
      return std::string(kPublishError);
    }
    stdlog::Print(" [x] Sent {}\n", "send data");
    return std::string(kPublishSuccess);
  } catch (const amqp::Error&) {
    // The client learns only that registration failed; the broker's reason is not its business.
    return std::string(kPublishError);
  }
}

}  // namespace tamarind::controllers
