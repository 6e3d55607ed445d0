#include "rabbits/get_data.h"

#include <execinfo.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "rabbits/consumer.h"
#include "rabbits/session.h"
#include "stdlog/stdlog.h"

namespace tamarind::rabbits {
namespace {

// A start-up failure ends the process as an unrecovered fault would: the text once more and
// where it came from, then status 2.
[[noreturn]] void Abort(std::string_view text) {
  fmt::print(stderr, "panic: {}\n\n", text);
  std::array<void*, 64> frames{};
  const int depth = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  ::backtrace_symbols_fd(frames.data(), depth, STDERR_FILENO);
  std::fflush(nullptr);
  std::_Exit(2);
}

}  // namespace

void GetData(const std::string& broker_url, std::stop_token stop, Instruments& instruments) {
  std::optional<Session> session;
  try {
    session = OpenSession(broker_url);
  } catch (const SessionError& error) {
    stdlog::Print("{}: {}", error.step(), error.reason());
    Abort(error.what());
  }

  Consumer consumer(broker_url, std::move(*session), instruments);
  std::jthread consumer_thread([&consumer, stop] { consumer.Run(stop); });
  stdlog::Print(" [*] Waiting for messages. To exit press CTRL+C");
}

}  // namespace tamarind::rabbits
