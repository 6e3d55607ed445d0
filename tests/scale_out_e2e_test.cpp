// Scaling out: three workers compete on the one queue "hello" and one of them is killed in the
// middle of the ingest. Delivery is at least once and a worker acknowledges only after its
// commit, so nothing may be lost; what a kill between commit and acknowledgement stores twice
// is bounded by the one batch that worker had in hand.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "amqp/amqp.h"
#include "tests/support/database.h"
#include "tests/support/hello_queue.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"

namespace tamarind::testing {
namespace {

constexpr int kMessages = 20000;
constexpr int kBatchLimit = 100;  // the worker's largest batch

// The registrations 0 to count - 1.
std::vector<std::string> Registrations(int count) {
  std::vector<std::string> bodies;
  bodies.reserve(count);
  for (int i = 0; i < count; ++i) bodies.push_back(Registration(std::to_string(i), "1990-05-17"));
  return bodies;
}

// The value of a label-less series in the worker's scrape, 0 when absent.
double Scraped(uint16_t admin_port, std::string_view series) {
  const std::string body = SendHttp(admin_port, {.method = "GET", .target = "/metrics"}).body;
  const auto at = body.find(fmt::format("\n{} ", series));
  if (at == std::string::npos) return 0;
  return std::stod(body.substr(at + series.size() + 2));
}

class ScaleOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("BROKER_URL") == nullptr || std::getenv("DATABASE_DSN") == nullptr) {
      GTEST_SKIP() << "needs DATABASE_DSN and BROKER_URL";
    }
    DeleteHello();
  }
  void TearDown() override {
    for (auto& worker : workers_) worker.reset();
    if (std::getenv("BROKER_URL") != nullptr) DeleteHello();
  }

  int64_t Count(std::string_view sql) const {
    return std::stoll(database_.Scalar(sql).value_or("0"));
  }

  TempDatabase database_;
  std::array<uint16_t, 3> admin_ports_{FreePort(), FreePort(), FreePort()};
  std::array<std::unique_ptr<Process>, 3> workers_;
};

TEST_F(ScaleOutTest, ThreeWorkersOneKilledMidIngestLoseNothing) {
  // One after the other: each start-up synchronises the schema.
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    workers_[i] = std::make_unique<Process>(
        std::vector<std::string>{TamarindPath()},
        EnvChanges{{"DATABASE_DSN", database_.dsn()},
                   {"HTTP_ADDR", std::nullopt},
                   {"ADMIN_ADDR", fmt::format("127.0.0.1:{}", admin_ports_[i])}});
    ASSERT_TRUE(workers_[i]->WaitForOutput(" [*] Waiting for messages")) << workers_[i]->Stderr();
  }

  // Held while the backlog is published, so that all three start on it together and the kill
  // comes while it is being stored.
  for (const auto& worker : workers_) worker->Signal(SIGSTOP);
  ASSERT_TRUE(PublishToHello(Registrations(kMessages), 120s));
  for (const auto& worker : workers_) worker->Signal(SIGCONT);
  ASSERT_TRUE(Eventually([&] { return Count("SELECT count(*) FROM konsumens") >= 2000; }, 120s));
  workers_[0]->Signal(SIGKILL);
  workers_[0]->Wait(30s);
  ASSERT_LT(Count("SELECT count(DISTINCT nik) FROM konsumens"), kMessages)
      << "too late to interrupt";

  ASSERT_TRUE(Eventually(
      [&] { return Count("SELECT count(DISTINCT nik) FROM konsumens") == kMessages; }, 180s));
  // Every delivery is settled: nothing is left to be stored again later.
  amqp::Connection connection = amqp::Connection::Open(BrokerUrl());
  EXPECT_TRUE(Eventually([&] {
    return connection.OpenChannel().DeclareQueue("hello", {.passive = true}).message_count == 0;
  }));

  // Both survivors took part.
  for (std::size_t i = 1; i < workers_.size(); ++i) {
    EXPECT_GT(Scraped(admin_ports_[i], "tamarind_registrations_stored_total"), 0) << i;
  }
  const int64_t twice = Count("SELECT count(*) - count(DISTINCT nik) FROM konsumens");
  RecordProperty("stored_twice", std::to_string(twice));
  EXPECT_LE(twice, kBatchLimit);
}

}  // namespace
}  // namespace tamarind::testing
