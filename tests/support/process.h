#pragma once
// Runs the real executable (or any program) as a child process for end-to-end tests: its
// standard output and error go to files that a test can read at any time.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tamarind::testing {

using namespace std::chrono_literals;

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Exit {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it, or 0
};

class Process {
 public:
  Process(std::vector<std::string> argv, const EnvChanges& env = {},
          const std::filesystem::path& cwd = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  std::string Stdout() const;
  std::string Stderr() const;
  // Polls until the text appears on standard output or error, the process ends, or the time
  // is up.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout = 30s) const;
  void Signal(int signal) const;
  // Waits for the end; kills the process with SIGKILL when the time is up.
  Exit Wait(std::chrono::milliseconds timeout = 60s);
  bool Running();
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  std::optional<Exit> exit_;
  std::filesystem::path dir_;
};

struct Finished {
  Exit exit;
  std::string out;
  std::string err;
};

// Runs to the end (killed after the time-out).
Finished Run(std::vector<std::string> argv, const EnvChanges& env = {},
             std::chrono::milliseconds timeout = 60s, const std::filesystem::path& cwd = {});

// The path of build/tamarind, from the environment the test runner sets.
std::string TamarindPath();

// Polls `condition` until it holds or the time is up.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace tamarind::testing
