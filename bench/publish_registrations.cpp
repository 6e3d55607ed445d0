// Fills the queue "hello" with registrations before the worker starts, as fast as the broker
// takes them: tamarind_bench_publish <broker url> <count>. Confirms are awaited only for the
// last publication, which the broker confirms after every one before it.

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "amqp/amqp.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kQueue = "hello";
constexpr auto kConfirmWait = 60s;

std::string Registration(std::size_t number) {
  return fmt::format(R"({{"Nik":"{:016}","Full_name":"Bench Konsumen {}","Legal_name":"Bench {}",)"
                     R"("Place_birth":"Bandung","Date_birth":"1990-05-17","Salary":5000000,)"
                     R"("Foto_ktp":"ktp.jpg","Foto_selfie":"selfie.jpg"}})",
                     3171000000000000 + number, number, number);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  const std::string_view count_text = argc == 3 ? argv[2] : "";
  const auto [end, parsed] =
      std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
  if (argc != 3 || parsed != std::errc{} || end != count_text.data() + count_text.size()) {
    fmt::print(stderr, "usage: tamarind_bench_publish <broker url> <count>\n");
    return 2;
  }
  try {
    tamarind::amqp::Connection connection = tamarind::amqp::Connection::Open(argv[1]);
    tamarind::amqp::Channel channel = connection.OpenChannel();
    channel.DeclareQueue(kQueue);
    channel.EnableConfirms();
    const tamarind::amqp::Publication publication{.routing_key = kQueue,
                                                  .content_type = "application/json"};
    uint64_t last = 0;
    for (std::size_t i = 0; i < count; ++i) last = channel.Publish(publication, Registration(i));
    const auto deadline = std::chrono::steady_clock::now() + kConfirmWait;
    if (last != 0 &&
        channel.AwaitConfirmation(last, deadline) != tamarind::amqp::Confirmation::kAck) {
      fmt::print(stderr, "the broker refused registrations\n");
      return 1;
    }
    channel.Close();
    connection.Close();
  } catch (const tamarind::amqp::Error& error) {
    fmt::print(stderr, "{}\n", error.what());
    return 1;
  }
  return 0;
}
