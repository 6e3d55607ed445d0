#include "tests/support/private_postgres.h"

#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

#include "tests/support/http_client.h"

namespace tamarind::testing {
namespace {

// The newest installed server's programs, found by the shell that runs them.
constexpr std::string_view kBin = "$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)";

std::string AsPostgres(std::string_view command) {
  return fmt::format("runuser -u postgres -- sh -c \"{}\" >/dev/null 2>&1", command);
}

void Shell(const std::string& command) { std::system(command.c_str()); }

}  // namespace

PrivatePostgres::PrivatePostgres(std::string settings) : settings_(std::move(settings)) {
  char pattern[] = "/tmp/tamarind-private-pg-XXXXXX";
  dir_ = ::mkdtemp(pattern);
  port_ = FreePort();
  Shell(fmt::format("chmod 755 {0} && chown postgres {0}", dir_));
  Shell(AsPostgres(fmt::format(
      "{}/initdb -D {}/data -U postgres --auth=trust -E UTF8 --locale=C.UTF-8", kBin, dir_)));
  Start();
  Shell(fmt::format("psql -q -h 127.0.0.1 -p {} -U postgres -d postgres -c 'CREATE DATABASE t'",
                    port_));
}

PrivatePostgres::~PrivatePostgres() {
  Thaw();
  Stop();
  Shell(fmt::format("rm -rf {}", dir_));
}

std::string PrivatePostgres::dsn() const {
  return fmt::format("host=127.0.0.1 port={} user=postgres dbname=t sslmode=disable", port_);
}

void PrivatePostgres::Start() {
  Shell(AsPostgres(
      fmt::format("{}/pg_ctl -D {}/data -w -o '-p {} -k {} -c listen_addresses=127.0.0.1 {}' -l "
                  "{}/log start",
                  kBin, dir_, port_, dir_, settings_, dir_)));
}

void PrivatePostgres::Stop(Shutdown shutdown) {
  const std::string_view mode = shutdown == Shutdown::kFast ? "fast" : "immediate";
  Shell(AsPostgres(fmt::format("{}/pg_ctl -D {}/data -w -m {} stop", kBin, dir_, mode)));
}

void PrivatePostgres::Freeze() { SignalServer(SIGSTOP); }
void PrivatePostgres::Thaw() { SignalServer(SIGCONT); }

void PrivatePostgres::SignalServer(int signal) const {
  std::ifstream pid_file(fmt::format("{}/data/postmaster.pid", dir_));
  int server = 0;
  if (!(pid_file >> server) || server <= 0) return;
  // The server first, so that it forks nothing new meanwhile; then every process it forked,
  // each of which runs in a session of its own.
  ::kill(server, signal);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    int pid = 0;
    std::string name;
    char state = 0;
    int parent = 0;
    // The name is in parentheses and cannot hold a space for the server's own processes.
    if (stat >> pid >> name >> state >> parent && parent == server) ::kill(pid, signal);
  }
}

}  // namespace tamarind::testing
