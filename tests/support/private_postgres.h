#pragma once
// A PostgreSQL server of one test's own, on a free port of 127.0.0.1, so that the test can
// stop, start or freeze it without disturbing any other test. Removed with its files at the end.

#include <string>

namespace tamarind::testing {

class PrivatePostgres {
 public:
  enum class Shutdown {
    kFast,  // sessions are ended and the log is flushed, as an orderly restart does
    // Every process ends at once, as in a crash: log records still in the server's buffers are
    // lost, so an asynchronous commit not yet written out does not come back.
    kImmediate,
  };

  // `settings`: extra server settings, as "-c name=value" words.
  explicit PrivatePostgres(std::string settings = {});
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // Database "t" as user postgres, no password.
  std::string dsn() const;
  void Start();
  void Stop(Shutdown shutdown = Shutdown::kFast);
  // Stops (SIGSTOP) or resumes (SIGCONT) the server and every one of its processes, as a
  // stuck storage volume or a network partition would leave it: sockets stay open, nothing
  // answers.
  void Freeze();
  void Thaw();

 private:
  void SignalServer(int signal) const;

  std::string settings_;
  std::string dir_;
  int port_ = 0;
};

}  // namespace tamarind::testing
