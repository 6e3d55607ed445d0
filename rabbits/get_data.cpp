/*
 * Opens the broker session at start-up, then runs the consumer on its own thread until stop.
 */
#include "rabbits/get_data.h"

#include <optional>
#include <thread>
#include <utility>

#include "rabbits/consumer.h"
#include "rabbits/session.h"
#include "stdlog/stdlog.h"

namespace tamarind::rabbits {

StartError::StartError(const SessionError& failure)
    : SessionError(failure), trace_(stdlog::Trace::Here()) {}

void GetData(const secret::Value& broker_url, std::stop_token stop, Instruments& instruments) {
  std::optional<Session> session;
  try {
    session = OpenSession(broker_url);
  } catch (const SessionError& error) {
    throw StartError(error);
  }

  Consumer consumer(broker_url, std::move(*session), instruments);
  // The jthread joins when it leaves scope, so GetData returns only after Run has. The jthread's
  // own stop request reaches nothing, since Run watches only stop.
  std::jthread consumer_thread([&consumer, stop] { consumer.Run(stop); });
  stdlog::Print(" [*] Waiting for messages. To exit press CTRL+C");
}

}  // namespace tamarind::rabbits
