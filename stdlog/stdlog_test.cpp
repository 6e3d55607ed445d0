#include "stdlog/stdlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tamarind::stdlog {
namespace {

using ::testing::MatchesRegex;

// Standard error goes to a temporary file while the object lives.
class CapturedStderr {
 public:
  CapturedStderr() : file_(std::tmpfile(), &std::fclose), saved_(::dup(STDERR_FILENO)) {
    ::dup2(::fileno(file_.get()), STDERR_FILENO);
  }
  ~CapturedStderr() { Restore(); }

  std::string Text() {
    Restore();
    std::rewind(file_.get());
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file_.get())) {
      text.append(buffer, n);
    }
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file_;
  int saved_;
};

constexpr const char* kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

TEST(StdlogTest, PrefixesTheLocalTimeAndEndsTheLine) {
  struct Case {
    std::string text;
    std::string expected_tail;
  };
  const Case cases[] = {
      {" [*] Waiting for messages. To exit press CTRL+C",
       " \\[\\*\\] Waiting for messages\\. To exit press CTRL\\+C\n"},
      {" [x] Sent send data\n", " \\[x\\] Sent send data\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CapturedStderr captured;
    Write(c.text);
    EXPECT_THAT(captured.Text(), MatchesRegex(std::string(kStamp) + c.expected_tail));
  }
}

TEST(StdlogTest, FormatsItsArguments) {
  CapturedStderr captured;
  Print("{}: {}", "Failed to connect to RabbitMQ", "connection refused");
  EXPECT_THAT(captured.Text(), MatchesRegex(std::string(kStamp) +
                                            "Failed to connect to RabbitMQ: connection refused\n"));
}

TEST(StdlogTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  const std::string payload(300, 'x');
  CapturedStderr captured;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < kLines; ++i) Print("{}", payload);
      });
    }
  }
  std::istringstream lines(captured.Text());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_THAT(line, MatchesRegex(std::string(kStamp) + payload));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace tamarind::stdlog
