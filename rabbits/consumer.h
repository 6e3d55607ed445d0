#pragma once
// The consumer thread's work: takes the deliveries of "hello" in arrival order, stores them in
// batches of what has already arrived, and settles each one after its outcome is final.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "amqp/amqp.h"
#include "rabbits/instruments.h"
#include "rabbits/registration.h"
#include "rabbits/session.h"
#include "stdlog/failure_streak.h"

namespace tamarind::rabbits {

class Consumer {
 public:
  // `instruments` must outlive the consumer; it is told of every outcome.
  Consumer(secret::Value broker_url, Session session, Instruments& instruments);

  // Runs until `stop` is requested: a lost broker is reconnected, an unreachable database
  // waited for, nothing acknowledged before its row is committed. Closes the session on return.
  void Run(std::stop_token stop);

 private:
  struct Item {
    uint64_t delivery_tag = 0;
    std::size_t body_size = 0;
    Registration registration;
  };

  std::vector<Item> TakeBatch(amqp::Channel& channel);
  // Stores the batch in order; returns early, leaving the rest unsettled, only on `stop`.
  void Store(std::vector<Item>& batch, amqp::Channel& channel, std::stop_token stop);
  // Acknowledges or rejects items [begin, end), which all have their final outcome.
  void Settle(std::vector<Item>& batch, std::size_t begin, std::size_t end, amqp::Channel& channel);
  std::optional<Session> Reconnect(std::stop_token stop);

  secret::Value broker_url_;
  std::optional<Session> session_;
  stdlog::FailureStreak database_outage_;
  Instruments& instruments_;
};

}  // namespace tamarind::rabbits
