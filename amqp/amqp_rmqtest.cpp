// Against the broker named by BROKER_URL. Every test uses queues named after itself and this
// process, so tests run in any order and beside other test programs.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "amqp/amqp.h"

namespace tamarind::amqp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

std::string BrokerUrl() {
  const char* url = std::getenv("BROKER_URL");
  return url == nullptr ? std::string() : std::string(url);
}

std::string QueueName(std::string_view purpose) {
  return fmt::format("tamarind-amqp-test-{}-{}", purpose, ::getpid());
}

// Polls for a delivery until one comes or the time is up.
std::optional<Delivery> AwaitDelivery(Channel& channel, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto delivery = channel.NextDelivery(100ms)) return delivery;
  }
  return std::nullopt;
}

class AmqpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (BrokerUrl().empty()) GTEST_SKIP() << "BROKER_URL is not set";
  }
};

TEST_F(AmqpTest, ConnectionFailuresCarryTheReasonButNotThePassword) {
  const Uri good = ParseUri(BrokerUrl());
  struct Case {
    std::string url;
    std::string reason;
    std::string other_secret{};
  };
  const Case cases[] = {
      {"amqp://u:hunter2@127.0.0.1:1/", "cannot connect to the broker: "},
      // An unescaped '/' in the password leaves "u" as the host and "4321" as the port.
      {"amqp://u:4321/hunter2@127.0.0.1:1/", "cannot connect to the broker: ", "4321"},
      {fmt::format("amqp://{}:hunter2@{}:{}/", good.user, good.host, good.port), "403"},
      {fmt::format("amqp://{}:{}/", good.host, good.port), "403"},
      {fmt::format("amqp://{}:{}@{}:{}/tamarind-no-such-vhost", good.user, good.password, good.host,
                   good.port),
       "530"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    try {
      Connection::Open(c.url);
      ADD_FAILURE() << "connected";
    } catch (const Error& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.reason));
      EXPECT_THAT(error.what(), Not(HasSubstr("hunter2")));
      if (!c.other_secret.empty()) {
        EXPECT_THAT(error.what(), Not(HasSubstr(c.other_secret)));
      }
      if (!good.password.empty()) {
        EXPECT_THAT(error.what(), Not(HasSubstr(good.password)));
      }
    }
  }
}

TEST_F(AmqpTest, ConflictingDeclarationClosesOnlyTheChannel) {
  Connection connection = Connection::Open(BrokerUrl());
  const std::string queue = QueueName("conflict");
  Channel channel = connection.OpenChannel();
  channel.DeclareQueue(queue, {.durable = true, .auto_delete = true});

  Channel second = connection.OpenChannel();
  try {
    second.DeclareQueue(queue, {.auto_delete = true});
    ADD_FAILURE() << "declared";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("Exception (406) Reason: \"PRECONDITION_FAILED"));
    EXPECT_THAT(error.what(), HasSubstr("durable"));
  }
  EXPECT_FALSE(second.IsOpen());
  EXPECT_TRUE(connection.IsOpen());
  second.Close();

  const QueueInfo info = connection.OpenChannel().DeclareQueue(queue, {.passive = true});
  EXPECT_EQ(info.name, queue);
  channel.Publish({.routing_key = queue}, "doomed");
  EXPECT_EQ(channel.DeleteQueue(queue), 1u);
  EXPECT_THROW(connection.OpenChannel().DeclareQueue(queue, {.passive = true}), Error);
  channel.Close();
  connection.Close();
  EXPECT_FALSE(connection.IsOpen());
}

TEST_F(AmqpTest, DeliversInOrderAndSettlesByAckOrReject) {
  Connection connection = Connection::Open(BrokerUrl());
  Channel channel = connection.OpenChannel();
  const QueueInfo queue = channel.DeclareQueue(QueueName("settle"), {.auto_delete = true});
  const std::vector<std::string> bodies = {"first", std::string("\0bin\xff", 5), "third"};
  for (const auto& body : bodies) {
    channel.Publish({.routing_key = queue.name, .content_type = "text/plain"}, body);
  }
  channel.Qos(10);
  channel.Consume(queue.name, "", AckMode::kManual);

  std::vector<Delivery> received;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    auto delivery = AwaitDelivery(channel);
    ASSERT_TRUE(delivery);
    received.push_back(std::move(*delivery));
  }
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(received[i].body, bodies[i]);
  EXPECT_FALSE(received[0].redelivered);
  EXPECT_EQ(received[0].routing_key, queue.name);

  channel.Reject(received[0].delivery_tag, Requeue::kYes);
  channel.Reject(received[1].delivery_tag, Requeue::kNo);
  const auto again = AwaitDelivery(channel);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "first");
  EXPECT_TRUE(again->redelivered);
  channel.Ack(again->delivery_tag, AckScope::kMultiple);
  EXPECT_FALSE(channel.NextDelivery(200ms));

  Channel observer = connection.OpenChannel();
  EXPECT_EQ(observer.DeclareQueue(queue.name, {.passive = true}).message_count, 0u);
}

TEST_F(AmqpTest, UnacknowledgedDeliveriesComeBackAfterTheConnectionCloses) {
  const std::string queue = QueueName("unacked");
  Connection keeper = Connection::Open(BrokerUrl());
  Channel keeper_channel = keeper.OpenChannel();
  keeper_channel.DeclareQueue(queue, {.auto_delete = true});
  keeper_channel.Consume(queue, "keeper", AckMode::kManual);
  keeper_channel.Publish({.routing_key = queue}, "kept");
  ASSERT_TRUE(AwaitDelivery(keeper_channel));
  {
    Connection consumer = Connection::Open(BrokerUrl());
    Channel channel = consumer.OpenChannel();
    channel.Consume(queue, "", AckMode::kManual);
    keeper_channel.Publish({.routing_key = queue}, "unacked");
    keeper_channel.Publish({.routing_key = queue}, "to keeper");
    ASSERT_TRUE(AwaitDelivery(channel));
  }
  std::vector<std::string> bodies;
  while (bodies.size() < 2) {
    auto delivery = AwaitDelivery(keeper_channel);
    ASSERT_TRUE(delivery);
    bodies.push_back(delivery->body);
  }
  EXPECT_THAT(bodies, ::testing::UnorderedElementsAre("unacked", "to keeper"));
}

TEST_F(AmqpTest, ConfirmsEachPublication) {
  Connection connection = Connection::Open(BrokerUrl());
  Channel channel = connection.OpenChannel();
  const QueueInfo queue = channel.DeclareQueue(QueueName("confirm"), {.auto_delete = true});
  EXPECT_EQ(channel.Publish({.routing_key = queue.name}, "unconfirmed"), 0u);
  channel.EnableConfirms();
  std::vector<uint64_t> sequences;
  for (int i = 0; i < 5; ++i) {
    sequences.push_back(channel.Publish({.routing_key = queue.name}, fmt::format("m{}", i)));
  }
  EXPECT_EQ(sequences.front(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  EXPECT_EQ(channel.AwaitConfirmation(sequences.back(), deadline), Confirmation::kAck);
  EXPECT_EQ(channel.AwaitConfirmation(sequences.front(), deadline), Confirmation::kAck);
  EXPECT_THROW(channel.AwaitConfirmation(99, deadline), Error);
  EXPECT_EQ(channel.DeclareQueue(queue.name, {.passive = true}).message_count, 6u);
}

TEST_F(AmqpTest, ConnectionClosedByTheBrokerIsAnError) {
  const char* source_dir = std::getenv("TAMARIND_SOURCE_DIR");
  if (source_dir == nullptr || std::getenv("RABBITMQ_NODE") == nullptr) {
    GTEST_SKIP() << "needs the broker started by ./dev services";
  }
  // A vhost of its own, so that closing its connections disturbs no other test.
  const std::string ctl = fmt::format("'{}/scripts/rabbitmqctl'", source_dir);
  const std::string vhost = QueueName("vhost");
  Uri uri = ParseUri(BrokerUrl());
  ASSERT_EQ(std::system(fmt::format("{} add_vhost '{}'", ctl, vhost).c_str()), 0);
  ASSERT_EQ(std::system(
                fmt::format("{} set_permissions -p '{}' '{}' '.*' '.*' '.*'", ctl, vhost, uri.user)
                    .c_str()),
            0);

  // rabbitmqctl below may take longer than two heartbeats on a busy machine, while nothing
  // reads this connection: without heartbeats only the forced close can end it.
  ConnectOptions without_heartbeats;
  without_heartbeats.heartbeat = std::chrono::seconds(0);
  Connection connection = Connection::Open(
      fmt::format("amqp://{}:{}@{}:{}/{}", uri.user, uri.password, uri.host, uri.port, vhost),
      without_heartbeats);
  Channel channel = connection.OpenChannel();
  const QueueInfo queue = channel.DeclareQueue("forced", {.auto_delete = true});
  channel.Consume(queue.name, "", AckMode::kManual);

  const std::string close = fmt::format(
      "{0} list_connections pid vhost | awk -F'\\t' '$2 == \"{1}\" {{ print $1 }}' | "
      "while read -r pid; do {0} close_connection \"$pid\" 'test closes it'; done",
      ctl, vhost);
  ASSERT_EQ(std::system(close.c_str()), 0);
  try {
    AwaitDelivery(channel, 30s);
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("CONNECTION_FORCED"));
  }
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_THROW(channel.Ack(1), Error);
  std::system(fmt::format("{} delete_vhost '{}'", ctl, vhost).c_str());
}

}  // namespace
}  // namespace tamarind::amqp
