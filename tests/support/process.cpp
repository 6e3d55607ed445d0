/*
 * Runs a program as a child via posix_spawn, with stdin from /dev/null and stdout and stderr
 * written to files in a private temporary directory. Every Stdout or Stderr call rereads the whole
 * file, which lets a test poll output while the child runs. Running, Wait and the destructor share
 * the cached exit_, because a child can be reaped only once. Run wraps construction, Wait and both
 * reads into one call.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace tamarind::testing {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent's environment is loaded into a map, so a later duplicate name wins and entries
// without '=' are dropped. Changes then apply in order: a value sets the variable and nullopt
// erases it. Example: parent DATABASE_DSN=a plus change {DATABASE_DSN, "b"} gives
// "DATABASE_DSN=b". Output is sorted by name.
std::vector<std::string> ChildEnvironment(const EnvChanges& changes) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    env.insert_or_assign(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      env.insert_or_assign(name, *value);
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

// No WUNTRACED is passed to waitpid, so a status that is not a normal exit means the child was
// killed by a signal.
Exit Decode(int status) {
  if (WIFEXITED(status)) return Exit{WEXITSTATUS(status), 0};
  return Exit{-1, WTERMSIG(status)};
}

// AddressSanitizer says once per process that it follows fiber switches only partly: a line of
// the sanitizer's, not of the program under test.
std::string WithoutSanitizerNotice(std::string err) {
  constexpr std::string_view kNotice =
      "WARNING: ASan doesn't fully support makecontext/swapcontext functions";
  const auto notice = err.find(kNotice);
  if (notice == std::string::npos) return err;
  // The whole line holding the notice is removed, newline included: "a\nWARNING: ASan …
  // functions\nb" becomes "a\nb". Only the first occurrence goes.
  const auto begin = err.rfind('\n', notice);
  const auto end = err.find('\n', notice);
  const auto from = begin == std::string::npos ? 0 : begin + 1;
  err.erase(from, end == std::string::npos ? std::string::npos : end + 1 - from);
  return err;
}

}  // namespace

Process::Process(std::vector<std::string> argv, const EnvChanges& env,
                 const std::filesystem::path& cwd) {
  char dir_template[] = "/tmp/tamarind-process.XXXXXX";
  if (mkdtemp(dir_template) == nullptr) throw std::system_error(errno, std::generic_category());
  dir_ = dir_template;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens these files itself, so truncation and mode 0600 apply in its own context.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // An empty cwd keeps the parent's working directory.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<char*> args;
  // argv and env_entries own the strings behind these pointers, and both outlive posix_spawn.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<std::string> env_entries = ChildEnvironment(env);
  std::vector<char*> envp;
  for (auto& entry : env_entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // posix_spawn does not search PATH, so argv[0] must be a path. It returns an error number rather
  // than setting errno.
  const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::generic_category(), argv[0]);
}

Process::~Process() {
  // A still-running child is killed and reaped, so no zombie remains; the output files are then
  // deleted.
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait(10s);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string Process::Stdout() const { return ReadFile(dir_ / "out"); }
std::string Process::Stderr() const { return WithoutSanitizerNotice(ReadFile(dir_ / "err")); }

bool Process::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) const {
  return Eventually(
      [&] {
        return Stdout().find(text) != std::string::npos || Stderr().find(text) != std::string::npos;
      },
      timeout);
}

void Process::Signal(int signal) const { kill(pid_, signal); }

// Once waitpid has reaped the child, a second waitpid on the same pid cannot report its status, so
// the decoded result is cached in exit_.
bool Process::Running() {
  if (exit_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exit_ = Decode(status);
    return false;
  }
  return true;
}

Exit Process::Wait(std::chrono::milliseconds timeout) {
  // If polling runs out of time, SIGKILL and a blocking waitpid guarantee that exit_ is set before
  // it is dereferenced.
  if (!Eventually([&] { return !Running(); }, timeout)) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_ = Decode(status);
  }
  return *exit_;
}

Finished Run(std::vector<std::string> argv, const EnvChanges& env,
             std::chrono::milliseconds timeout, const std::filesystem::path& cwd) {
  Process process(std::move(argv), env, cwd);
  // Both outputs are read before process is destroyed, because its destructor deletes the files.
  const Exit exit = process.Wait(timeout);
  return Finished{exit, process.Stdout(), process.Stderr()};
}

std::string TamarindPath() {
  const char* path = std::getenv("TAMARIND_EXE");
  if (path == nullptr) throw std::runtime_error("TAMARIND_EXE is not set");
  return path;
}

}  // namespace tamarind::testing
