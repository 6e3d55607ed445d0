// The registration worker end to end: the real executable against the broker's queue "hello"
// and a database of each test's own. The queue is shared, so these tests hold its lock.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "amqp/amqp.h"
#include "tests/support/database.h"
#include "tests/support/hello_queue.h"
#include "tests/support/http_client.h"
#include "tests/support/private_postgres.h"
#include "tests/support/process.h"

namespace tamarind::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The banner the worker prints once it is consuming; StartWorker waits for it.
constexpr std::string_view kWaiting = " [*] Waiting for messages. To exit press CTRL+C";
// A regex for the "YYYY/MM/DD HH:MM:SS " prefix that starts the worker's log lines.
constexpr std::string_view kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// Runs a scripts/rabbitmqctl command against the broker of ./dev services.
int RabbitmqCtl(std::string_view arguments) {
  // Returns system()'s raw status, and callers treat only 0 as success.
  return std::system(
      fmt::format("'{}/scripts/rabbitmqctl' {}", std::getenv("TAMARIND_SOURCE_DIR"), arguments)
          .c_str());
}

// Each test gets a fresh TempDatabase and an empty "hello". The worker lives in worker_, so
// TearDown can stop it even after a failed assertion.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("BROKER_URL") == nullptr || std::getenv("DATABASE_DSN") == nullptr) {
      GTEST_SKIP() << "needs DATABASE_DSN and BROKER_URL";
    }
    DeleteHello();
  }
  void TearDown() override {
    // The worker is killed and reaped before the queue is deleted, so no consumer is attached when
    // "hello" goes.
    worker_.reset();
    DeleteHello();
  }

  // Assigning worker_ destroys, and so kills, any earlier worker. EXPECT rather than ASSERT lets
  // the caller still get the process, with stderr in the failure message, when the banner never
  // appears.
  Process& StartWorker(const std::string& dsn) {
    worker_ = std::make_unique<Process>(std::vector<std::string>{TamarindPath()},
                                        EnvChanges{{"DATABASE_DSN", dsn}});
    EXPECT_TRUE(worker_->WaitForOutput(kWaiting)) << worker_->Stderr();
    return *worker_;
  }

  int64_t Count(std::string_view sql) const {
    // No row or a NULL counts as 0. A value that is not numeric makes stoll throw.
    return std::stoll(database_.Scalar(sql).value_or("0"));
  }
  bool AwaitRows(int64_t expected, std::chrono::milliseconds timeout = 60s) const {
    return Eventually(
        [&] { return Count("SELECT count(DISTINCT nik) FROM konsumens") >= expected; }, timeout);
  }

  TempDatabase database_;
  std::unique_ptr<Process> worker_;
};

// The queue is declared durable first and its connection closed. The worker's own declaration of
// "hello" must then be refused with 406 PRECONDITION_FAILED, and the worker must exit with status
// 2 without ever printing the banner.
TEST_F(WorkerTest, DurableHelloEndsStartUp) {
  {
    amqp::Connection connection = amqp::Connection::Open(BrokerUrl());
    connection.OpenChannel().DeclareQueue("hello", {.durable = true});
  }
  const Finished run = testing::Run({TamarindPath()}, {{"DATABASE_DSN", database_.dsn()}});
  EXPECT_EQ(run.exit.status, 2);
  EXPECT_THAT(run.err,
              ContainsRegex(fmt::format("{}Failed to declare a queue: Exception \\(406\\) Reason: "
                                        "\"PRECONDITION_FAILED[^\n]*durable",
                                        kStamp)));
  EXPECT_THAT(run.err, HasSubstr("panic: Failed to declare a queue: "));
  EXPECT_THAT(run.err, Not(HasSubstr(kWaiting)));
}

TEST_F(WorkerTest, StoresRegistrationsInOrderAndRejectsWhatCannotBeStored) {
  StartWorker(database_.dsn());
  ASSERT_TRUE(PublishToHello(
      {
          Registration("100", "1990-05-17"),
          R"({"nik":"101","FULL_NAME":"Lower Keys","Salary":"5000","Date_birth":"2000-02-29"})",
          "secret words, not JSON",
          Registration("102", "1990-02-30"),
          Registration("103", "1990-5-17"),
          Registration(R"(PZ-NUL\u0000X)", "1990-05-17"),
          Registration("104", "2001-01-01"),
      },
      60s));
  // Of the seven bodies, only 100, 101 and 104 are valid. The others have no JSON object, an
  // impossible date, a month without a leading zero, or a nik with U+0000.
  ASSERT_TRUE(AwaitRows(3)) << worker_->Stderr();
  const auto rows =
      database_.Query("SELECT nik, full_name, salary, date_birth::text FROM konsumens ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Row{"100", "Name 100", "1000", "1990-05-17"}));
  // Keys match regardless of case, and a Salary given as a string is stored as 0.
  EXPECT_EQ(rows[1], (Row{"101", "Lower Keys", "0", "2000-02-29"}));
  EXPECT_EQ(rows[2], (Row{"104", "Name 104", "1000", "2001-01-01"}));

  // Three stored rows do not show that the rejection lines are written yet, so the last of them is
  // awaited separately. "secret words, not JSON" is 22 bytes.
  ASSERT_TRUE(Eventually([&] {
    return worker_->Stderr().find("Rejected a registration of 22 bytes") != std::string::npos;
  }));
  const std::string err = worker_->Stderr();
  EXPECT_THAT(err,
              ContainsRegex(fmt::format(
                  "{}Rejected a registration of 22 bytes: the body is not a JSON object", kStamp)));
  EXPECT_THAT(err, ContainsRegex("Rejected a registration of [0-9]+ bytes: Date_birth is not"));
  EXPECT_THAT(err, ContainsRegex("Rejected a registration of [0-9]+ bytes: Nik holds U\\+0000"));
  // Rejections log only the size and the reason, never text from the body.
  EXPECT_THAT(err, Not(HasSubstr("secret")));
  EXPECT_THAT(err, Not(HasSubstr("PZ-NUL")));
  EXPECT_THAT(err, Not(HasSubstr("Name 102")));

  // Nothing is left in the queue: stored ones acknowledged, the others rejected.
  amqp::Connection connection = amqp::Connection::Open(BrokerUrl());
  EXPECT_TRUE(Eventually([&] {
    // A passive declaration reads the message count without creating the queue; a fresh channel is
    // opened on every poll.
    return connection.OpenChannel().DeclareQueue("hello", {.passive = true}).message_count == 0;
  }));
}

TEST_F(WorkerTest, KilledWorkerLosesNothingOnRestart) {
  // All 5000 are queued before the worker starts, so the kill lands in the middle of the work.
  constexpr int kMessages = 5000;
  constexpr int kBatch = 100;  // committed but not yet acknowledged when the kill comes
  std::vector<std::string> bodies;
  for (int i = 0; i < kMessages; ++i)
    bodies.push_back(Registration(std::to_string(i), "1990-05-17"));
  ASSERT_TRUE(PublishToHello(bodies, 60s));

  Process& first = StartWorker(database_.dsn());
  ASSERT_TRUE(Eventually([&] { return Count("SELECT count(*) FROM konsumens") >= 500; }));
  first.Signal(SIGKILL);
  first.Wait(30s);
  // At least 500 rows but fewer than 5000 proves the kill interrupted the work.
  ASSERT_LT(Count("SELECT count(*) FROM konsumens"), kMessages) << "too late to interrupt";

  // This destroys the Process that first refers to, so first must not be used after this line.
  StartWorker(database_.dsn());
  ASSERT_TRUE(AwaitRows(kMessages, 120s));
  // Redelivery may store a batch again, so up to kBatch duplicates are allowed, but every nik must
  // arrive.
  EXPECT_LE(Count("SELECT count(*) FROM konsumens"), kMessages + kBatch);
}

TEST_F(WorkerTest, CarriesOnAfterABrokerRestart) {
  // RABBITMQ_NODE marks the local dev broker that rabbitmqctl can stop and start.
  if (std::getenv("RABBITMQ_NODE") == nullptr) GTEST_SKIP() << "needs ./dev services";
  Process& worker = StartWorker(database_.dsn());
  ASSERT_TRUE(PublishToHello({Registration("200", "1990-05-17")}, 60s));
  ASSERT_TRUE(AwaitRows(1));

  ASSERT_EQ(RabbitmqCtl("stop_app"), 0);
  ASSERT_EQ(RabbitmqCtl("start_app"), 0);
  // The worker has to notice the lost consumer and reconnect by itself; then a new message must
  // still be stored.
  ASSERT_TRUE(worker.WaitForOutput("Reconnected to RabbitMQ", 90s)) << worker.Stderr();
  EXPECT_THAT(worker.Stderr(), HasSubstr("Lost the RabbitMQ consumer"));

  ASSERT_TRUE(PublishToHello({Registration("201", "1990-05-17")}, 60s));
  EXPECT_TRUE(AwaitRows(2)) << worker.Stderr();
}

TEST_F(WorkerTest, WaitsOutAStoppedDatabaseWithoutLoss) {
  // PrivatePostgres runs initdb and pg_ctl through runuser, which needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a PostgreSQL server of its own";
  constexpr int kMessages = 2000;
  PrivatePostgres postgres;
  const auto distinct = [&] {
    // Each call opens its own connection, and it is only called while the server is up.
    const auto rows = Query(postgres.dsn(), "SELECT count(DISTINCT nik) FROM konsumens");
    return std::stoll(rows.at(0).at(0).value_or("0"));
  };
  const auto publish = [&](int from, int to) {
    std::vector<std::string> bodies;
    for (int i = from; i < to; ++i) bodies.push_back(Registration(std::to_string(i), "1990-05-17"));
    ASSERT_TRUE(PublishToHello(bodies, 60s));
  };
  Process& worker = StartWorker(postgres.dsn());
  publish(0, kMessages / 2);
  ASSERT_TRUE(Eventually([&] { return distinct() >= 100; }));

  // The second half is published while the server is down, so the worker must hold those messages
  // until it can store them.
  postgres.Stop();
  publish(kMessages / 2, kMessages);
  ASSERT_TRUE(worker.WaitForOutput("The database is unreachable", 30s)) << worker.Stderr();
  postgres.Start();
  // All 2000 distinct niks must arrive after the restart, so none was dropped during the outage.
  ASSERT_TRUE(Eventually([&] { return distinct() >= kMessages; }, 120s)) << worker.Stderr();
  EXPECT_TRUE(worker.WaitForOutput("The database is reachable again"));
}

TEST_F(WorkerTest, ApiLogsADatabaseOutageOnceAndItsEndWithTheFailedCount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a PostgreSQL server of its own";
  PrivatePostgres postgres;
  const uint16_t port = FreePort();
  // HTTP_ADDR makes the process serve the API as well, on a port chosen just before.
  worker_ = std::make_unique<Process>(std::vector<std::string>{TamarindPath()},
                                      EnvChanges{{"DATABASE_DSN", postgres.dsn()},
                                                 {"HTTP_ADDR", fmt::format("127.0.0.1:{}", port)}});
  ASSERT_TRUE(worker_->WaitForOutput(kWaiting)) << worker_->Stderr();
  std::size_t failed = 0;
  const auto get = [&] {
    // Every 500 is counted, including those from polling while the server recovers, so failed
    // matches the count the worker reports.
    const unsigned status = SendHttp(port, {.method = "GET", .target = "/konsumen/"}).status;
    if (status == 500) ++failed;
    return status;
  };
  ASSERT_EQ(get(), 200u);

  postgres.Stop();
  // The 200 requests during the outage must each fail, yet the worker must log the error only
  // once.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(get(), 500u);
  postgres.Start();
  ASSERT_TRUE(Eventually([&] { return get() == 200u; }, 60s)) << worker_->Stderr();

  const std::string err = worker_->Stderr();
  EXPECT_THAT(
      err, ContainsRegex(fmt::format(
               "{}GetAllKonsumens: database error [^\n]*, the database is unreachable", kStamp)));
  const std::string failure = "database error";
  // find and rfind agree only when the text occurs once; the earlier regex already shows that it
  // occurs.
  EXPECT_EQ(err.find(failure), err.rfind(failure)) << err;
  EXPECT_THAT(err, ContainsRegex(fmt::format(
                       "{}The database is reachable again; {} requests failed meanwhile\n", kStamp,
                       failed)));
  // libpq's own notices, such as the end of a session by the shutdown, are log lines too.
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    // Every stderr line, libpq notices included, must start with the timestamp.
    EXPECT_THAT(line, ContainsRegex(fmt::format("^{}", kStamp)));
  }
}

}  // namespace
}  // namespace tamarind::testing
