// The real executable while the broker blocks publishers (its memory alarm raised): a
// registration answers "Error" within its deadline, and requests that need no broker are
// answered meanwhile.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "tests/support/database.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"

namespace tamarind::testing {
namespace {

using Clock = std::chrono::steady_clock;

Finished RabbitmqCtl(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(),
                   std::string(std::getenv("TAMARIND_SOURCE_DIR")) + "/scripts/rabbitmqctl");
  return Run(std::move(arguments));
}

// Raises the broker's memory alarm for the test's lifetime; the broker's default comes back
// afterwards, whatever the test did.
class PublishersBlocked {
 public:
  PublishersBlocked() { status_ = RabbitmqCtl({"set_vm_memory_high_watermark", "0"}).exit.status; }
  ~PublishersBlocked() { RabbitmqCtl({"set_vm_memory_high_watermark", "0.4"}); }
  PublishersBlocked(const PublishersBlocked&) = delete;
  PublishersBlocked& operator=(const PublishersBlocked&) = delete;
  int status() const { return status_; }

 private:
  int status_ = -1;
};

TEST(SlowBrokerTest, RegistrationAnswersWithinItsDeadlineAndOthersAreServed) {
  const TempDatabase database;
  const uint16_t port = FreePort();
  Process worker({TamarindPath()},
                 EnvChanges{{"DATABASE_DSN", database.dsn()},
                            {"HTTP_ADDR", fmt::format("127.0.0.1:{}", port)}},
                 std::filesystem::temp_directory_path());
  ASSERT_TRUE(worker.WaitForOutput(" [*] Waiting for messages")) << worker.Stderr();

  const PublishersBlocked blocked;
  ASSERT_EQ(blocked.status(), 0);
  const std::string body =
      R"({"Nik":"3201","Full_name":"Budi Santoso","Legal_name":"Budi S","Place_birth":"Bandung",)"
      R"("Date_birth":"1990-05-17","Salary":5000000,"Foto_ktp":"k.jpg","Foto_selfie":"s.jpg"})";
  const auto start = Clock::now();
  auto registration = std::async(std::launch::async, [&] {
    return SendHttp(port, {.method = "POST", .target = "/konsumen/", .body = body});
  });

  // Served while the registration waits for the broker.
  const HttpReply read = SendHttp(port, {.method = "GET", .target = "/konsumen/1"});
  EXPECT_EQ(read.status, 200u);
  EXPECT_EQ(read.body, "null");

  const HttpReply reply = registration.get();
  const auto took = Clock::now() - start;
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.body, R"("Error")");
  // The deadline is 5 s; the bound is loose, since this tests a fault, not a speed.
  EXPECT_LT(took, std::chrono::seconds(8));

  worker.Signal(SIGTERM);
  EXPECT_EQ(worker.Wait().status, 0);
}

}  // namespace
}  // namespace tamarind::testing
