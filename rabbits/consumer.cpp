/*
 * Runs the loop that turns queued deliveries into stored rows and settles each one on the broker.
 * Run takes a batch (one timed wait, then whatever is already waiting) and has Store insert the
 * storable registrations and classify each failure. Settle then acks or rejects the items whose
 * outcome is final. A passing database failure keeps the rest of the batch in hand and retries it
 * after a growing pause. A broker error drops the session, and Reconnect opens a new one after its
 * own growing pauses; both pauses end early on stop.
 */
#include "rabbits/consumer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <span>
#include <utility>

#include "orm/orm.h"
#include "stdlog/stdlog.h"

namespace tamarind::rabbits {
namespace {

using namespace std::chrono_literals;

// How long one wait for a delivery lasts; also how soon a stop request is noticed.
constexpr auto kPoll = 200ms;
// Each failure doubles the pause up to the cap: 200, 400, 800, 1600, 3200, then 5000 ms for the
// database, and 500 ms up to 30 s for the broker.
constexpr auto kFirstDatabasePause = 200ms;
constexpr auto kLongestDatabasePause = 5s;
constexpr auto kFirstReconnectPause = 500ms;
constexpr auto kLongestReconnectPause = 30s;

// Waits for the pause; false when a stop was requested first.
bool Pause(std::stop_token stop, std::chrono::milliseconds pause) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate never holds, so the wait ends only by timeout or stop and wait_for returns false
  // either way; the second check tells the two apart.
  return !wake.wait_for(lock, stop, pause, [] { return false; }) && !stop.stop_requested();
}

std::chrono::milliseconds Grow(std::chrono::milliseconds pause, std::chrono::milliseconds limit) {
  return std::min(pause * 2, limit);
}

}  // namespace

Consumer::Consumer(secret::Value broker_url, Session session, Instruments& instruments)
    : broker_url_(std::move(broker_url)), session_(std::move(session)), instruments_(instruments) {
  // The session handed in is already open, so the consumer counts as attached from the start.
  instruments_.attached = true;
}

void Consumer::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (!session_) {
      // Reconnect gives up only when stop is requested, so an empty result ends the loop.
      session_ = Reconnect(stop);
      if (!session_) break;
    }
    try {
      std::vector<Item> batch = TakeBatch(session_->channel);
      if (!batch.empty()) Store(batch, session_->channel, stop);
    } catch (const amqp::Error& error) {
      // Unsettled deliveries of this session go back to the queue with it; their tags mean
      // nothing on the next channel.
      stdlog::Print("Lost the RabbitMQ consumer, reconnecting: {}", error.what());
      session_.reset();
      instruments_.attached = false;
    }
  }
  session_.reset();
  instruments_.attached = false;
}

std::vector<Consumer::Item> Consumer::TakeBatch(amqp::Channel& channel) {
  std::vector<Item> batch;
  // Waits up to kPoll for the first delivery, then takes only those already at hand, so a quiet
  // queue costs one poll and a busy one fills up to kBatchLimit.
  std::optional<amqp::Delivery> delivery = channel.NextDelivery(kPoll);
  while (delivery) {
    batch.push_back(
        Item{delivery->delivery_tag, delivery->body.size(), ReadRegistration(delivery->body)});
    if (batch.size() == kBatchLimit) break;
    delivery = channel.NextDelivery(0ms);
  }
  if (!batch.empty()) instruments_.batch_size.Observe(static_cast<double>(batch.size()));
  return batch;
}

void Consumer::Store(std::vector<Item>& batch, amqp::Channel& channel, std::stop_token stop) {
  auto pause = kFirstDatabasePause;
  std::size_t next = 0;
  while (next < batch.size()) {
    std::vector<models::Konsumens> rows;
    std::vector<std::size_t> owners;
    // Rebuilt on each attempt from next on; owners[k] gives the batch index of rows[k].
    for (std::size_t i = next; i < batch.size(); ++i) {
      if (batch[i].registration.fate != Fate::kStorable) continue;
      rows.push_back(batch[i].registration.row);
      owners.push_back(i);
    }

    // Everything before `unsettled_from` has its final outcome; the first passing failure
    // and all after it are tried again.
    std::size_t unsettled_from = batch.size();
    std::optional<std::string> passing_failure;
    try {
      orm::Orm orm;
      const std::vector<orm::InsertOutcome> outcomes =
          orm.InsertEach(std::span<models::Konsumens>(rows));
      for (std::size_t k = 0; k < outcomes.size(); ++k) {
        if (!outcomes[k].error) continue;
        // A data error is final for its own item alone, and the scan goes on to later outcomes.
        if (outcomes[k].error->IsDataError()) {
          Registration& refused = batch[owners[k]].registration;
          refused.fate = Fate::kRefusedByDatabase;
          refused.sqlstate = outcomes[k].error->sqlstate();
          continue;
        }
        // Any other error ends the scan: this item and all after it are retried, while the
        // outcomes before it stand.
        unsettled_from = owners[k];
        passing_failure = outcomes[k].error->what();
        break;
      }
    } catch (const orm::Error& error) {
      // With no per-row outcomes, nothing from next on is known, so all of it is retried.
      unsettled_from = next;
      passing_failure = error.what();
    }

    // The decided prefix is settled before any pause, so a stop during the pause leaves only
    // undecided items unsettled.
    Settle(batch, next, unsettled_from, channel);
    next = unsettled_from;
    if (!passing_failure) break;
    // Logged and counted only when the streak's Fail returns true.
    if (database_outage_.Fail()) {
      stdlog::Print("The database is unreachable, registrations wait in the queue: {}",
                    *passing_failure);
      instruments_.database_down = true;
      instruments_.database_lost.Increment();
    }
    if (!Pause(stop, pause)) return;
    pause = Grow(pause, kLongestDatabasePause);
  }
  // Reached only once the whole batch is settled; a return on stop skips it.
  if (const auto attempts = database_outage_.End()) {
    stdlog::Print("The database is reachable again after {} failed attempts, storing registrations",
                  *attempts);
    instruments_.database_down = false;
  }
}

void Consumer::Settle(std::vector<Item>& batch, std::size_t begin, std::size_t end,
                      amqp::Channel& channel) {
  std::optional<uint64_t> ack_through;
  // Storable items are acknowledged in runs: each run gets one multiple ack on its last tag, sent
  // just before the next reject or after the loop. E.g. fates S, S, X, S on tags 1 to 4 give
  // Ack(2), Reject(3), Ack(4).
  for (std::size_t i = begin; i < end; ++i) {
    const Item& item = batch[i];
    if (item.registration.fate == Fate::kStorable) {
      ack_through = item.delivery_tag;
      instruments_.stored.Increment();
      continue;
    }
    if (ack_through)
      channel.Ack(*std::exchange(ack_through, std::nullopt), amqp::AckScope::kMultiple);
    // Rejected without requeue, since a fate other than kStorable cannot change.
    channel.Reject(item.delivery_tag, amqp::Requeue::kNo);
    (item.registration.fate == Fate::kRefusedByDatabase ? instruments_.rejected_database
                                                        : instruments_.rejected_invalid)
        .Increment();
    stdlog::Print("Rejected a registration of {} bytes: {}", item.body_size,
                  RefusalText(item.registration));
  }
  if (ack_through) channel.Ack(*ack_through, amqp::AckScope::kMultiple);
}

std::optional<Session> Consumer::Reconnect(std::stop_token stop) {
  auto pause = kFirstReconnectPause;
  // The first attempt comes only after kFirstReconnectPause; a stop during any pause returns
  // nullopt.
  while (Pause(stop, pause)) {
    try {
      Session session = OpenSession(broker_url_);
      stdlog::Print("Reconnected to RabbitMQ, consuming again");
      instruments_.attached = true;
      instruments_.broker_reconnects.Increment();
      return session;
    } catch (const SessionError& error) {
      stdlog::Print("Still no RabbitMQ consumer, retrying: {}", error.what());
    }
    pause = Grow(pause, kLongestReconnectPause);
  }
  return std::nullopt;
}

}  // namespace tamarind::rabbits
