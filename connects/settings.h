#pragma once
// The service's settings: each from its environment variable, else from the same-named key of
// the framework's configuration file, else its default. Secrets have no default.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "secret/secret.h"

namespace tamarind::connects {

// Where the access log goes.
enum class AccessLog { kOff, kStdout, kStderr };

struct Settings {
  secret::Value database_dsn;
  secret::Value broker_url;
  std::string http_addr;         // host:port; empty means no HTTP listener
  std::size_t http_threads = 0;  // event loops
  // Limits of the HTTP listener.
  std::size_t http_max_body_bytes = 0;
  std::size_t http_max_header_bytes = 0;
  std::chrono::milliseconds http_read_timeout{0};
  std::size_t http_max_connections = 0;
  std::size_t http_max_pending_response_bytes = 0;
  std::vector<std::string> cors_allowed_origins;
  std::vector<std::string> cors_allowed_headers;
  std::vector<std::string> cors_allowed_methods;
  std::vector<std::string> cors_expose_headers;
  std::chrono::seconds cors_max_age{0};  // 0: the header is not sent
  std::string admin_addr;                // host:port; empty means no admin listener
  AccessLog access_log = AccessLog::kOff;
  std::string api_keys_file;           // empty: the API is open
  std::size_t database_pool_size = 0;  // pipelined connections
  // A statement's deadline, the wait for a connection included.
  std::chrono::milliseconds database_statement_timeout{0};
};

// Reads a key of the framework's configuration file; nullopt when absent.
using ConfigLookup = std::function<std::optional<std::string>(std::string_view key)>;

// The connections the HTTP listener may hold when the process may open `open_file_limit`
// files: http_max_connections, lowered to leave descriptors for the database pool, the
// broker connections that requests open and the process's own files; at least one.
std::size_t HttpConnectionsWithin(const Settings& settings, std::size_t open_file_limit);

// A setting whose value cannot be read (a number that is not one); the text names the setting,
// never its value.
class SettingsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws SettingsError.
Settings LoadSettings(const ConfigLookup& config);

}  // namespace tamarind::connects
