#include "connects/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "text/text.h"
#include "web/server_options.h"

namespace tamarind::connects {
namespace {

struct Setting {
  std::string_view env;
  std::string_view config_key;
};

constexpr Setting kDatabaseDsn{"DATABASE_DSN", "DatabaseDSN"};
constexpr Setting kBrokerUrl{"BROKER_URL", "BrokerURL"};
constexpr Setting kHttpAddr{"HTTP_ADDR", "HttpAddr"};
constexpr Setting kHttpThreads{"HTTP_THREADS", "HttpThreads"};
constexpr Setting kHttpMaxBodyBytes{"HTTP_MAX_BODY_BYTES", "HttpMaxBodyBytes"};
constexpr Setting kHttpMaxHeaderBytes{"HTTP_MAX_HEADER_BYTES", "HttpMaxHeaderBytes"};
constexpr Setting kHttpReadTimeout{"HTTP_READ_TIMEOUT_MS", "HttpReadTimeoutMs"};
constexpr Setting kHttpMaxConnections{"HTTP_MAX_CONNECTIONS", "HttpMaxConnections"};
constexpr Setting kHttpMaxPendingResponseBytes{"HTTP_MAX_PENDING_RESPONSE_BYTES",
                                               "HttpMaxPendingResponseBytes"};
constexpr Setting kCorsAllowedOrigins{"CORS_ALLOWED_ORIGINS", "CorsAllowedOrigins"};
constexpr Setting kCorsAllowedHeaders{"CORS_ALLOWED_HEADERS", "CorsAllowedHeaders"};
constexpr Setting kCorsAllowedMethods{"CORS_ALLOWED_METHODS", "CorsAllowedMethods"};
constexpr Setting kCorsExposeHeaders{"CORS_EXPOSE_HEADERS", "CorsExposeHeaders"};
constexpr Setting kCorsMaxAge{"CORS_MAX_AGE", "CorsMaxAge"};
constexpr Setting kAdminAddr{"ADMIN_ADDR", "AdminAddr"};
constexpr Setting kAccessLog{"ACCESS_LOG", "AccessLog"};
constexpr Setting kApiKeysFile{"API_KEYS_FILE", "ApiKeysFile"};
constexpr Setting kDatabasePoolSize{"DATABASE_POOL_SIZE", "DatabasePoolSize"};
constexpr Setting kDatabaseStatementTimeout{"DATABASE_STATEMENT_TIMEOUT_MS",
                                            "DatabaseStatementTimeoutMs"};

// The password is not among the pairs: it comes with the setting, or from libpq's PGPASSWORD
// and .pgpass.
constexpr std::string_view kDefaultDsn =
    "user=postgres host=127.0.0.1 port=5432 dbname=tamarind sslmode=disable";
// The broker's account comes with the setting: amqp://user:password@host:port/vhost
constexpr std::string_view kDefaultBrokerUrl = "amqp://127.0.0.1:5672/";

std::string Read(const Setting& setting, const ConfigLookup& config, std::string_view fallback) {
  if (const char* value = std::getenv(std::string(setting.env).c_str());
      value != nullptr && *value != '\0') {
    return value;
  }
  if (auto value = config(setting.config_key); value && !value->empty()) return *value;
  return std::string(fallback);
}

std::size_t ReadCount(const Setting& setting, const ConfigLookup& config, std::size_t fallback) {
  const std::string text = Read(setting, config, "");
  if (text.empty()) return fallback;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value == 0) {
    throw SettingsError(fmt::format("{} must be a positive whole number", setting.env));
  }
  return value;
}

// Like ReadCount, with 0 allowed.
std::size_t ReadAmount(const Setting& setting, const ConfigLookup& config, std::size_t fallback) {
  const std::string text = Read(setting, config, "");
  if (text.empty()) return fallback;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    throw SettingsError(fmt::format("{} must be a whole number", setting.env));
  }
  return value;
}

AccessLog ReadAccessLog(const ConfigLookup& config) {
  const std::string text = Read(kAccessLog, config, "");
  if (text.empty()) return AccessLog::kOff;
  if (text == "stdout") return AccessLog::kStdout;
  if (text == "stderr") return AccessLog::kStderr;
  throw SettingsError(fmt::format("{} must be stdout or stderr", kAccessLog.env));
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  for (const std::string_view piece : text::Split(list, ',')) {
    const std::string_view item = text::Trim(piece, " ");
    if (!item.empty()) items.emplace_back(item);
  }
  return items;
}

// Descriptors beside the pool and the connections: standard streams, the listening socket, the
// worker's broker connection, libraries' and the log's files.
constexpr std::size_t kProcessDescriptors = 64;

}  // namespace

std::size_t HttpConnectionsWithin(const Settings& settings, std::size_t open_file_limit) {
  // A handler thread publishing a registration holds a broker connection of its own.
  const std::size_t reserved =
      kProcessDescriptors + settings.database_pool_size + settings.http_threads;
  const std::size_t room = open_file_limit > reserved ? open_file_limit - reserved : 1;
  return std::clamp<std::size_t>(settings.http_max_connections, 1, room);
}

Settings LoadSettings(const ConfigLookup& config) {
  Settings settings;
  settings.database_dsn = Read(kDatabaseDsn, config, kDefaultDsn);
  settings.broker_url = Read(kBrokerUrl, config, kDefaultBrokerUrl);
  settings.http_addr = Read(kHttpAddr, config, "");
  // Event loops: a request that waits holds none of them, so one per core serves any number.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  settings.http_threads = ReadCount(kHttpThreads, config, cores);
  // The listener's own defaults stand unless a setting says otherwise.
  const web::ServerOptions listener;
  settings.http_max_body_bytes = ReadCount(kHttpMaxBodyBytes, config, listener.max_body_bytes);
  settings.http_max_header_bytes =
      ReadCount(kHttpMaxHeaderBytes, config, listener.max_header_bytes);
  settings.http_read_timeout = std::chrono::milliseconds(
      ReadCount(kHttpReadTimeout, config, static_cast<std::size_t>(listener.read_timeout.count())));
  settings.http_max_connections = ReadCount(kHttpMaxConnections, config, listener.max_connections);
  settings.http_max_pending_response_bytes =
      ReadCount(kHttpMaxPendingResponseBytes, config, listener.max_pending_response_bytes);
  settings.cors_allowed_origins = SplitList(Read(kCorsAllowedOrigins, config, "*"));
  settings.cors_allowed_headers = SplitList(
      Read(kCorsAllowedHeaders, config, "Origin,Authorization,Access-Control-Allow-Origin"));
  settings.cors_allowed_methods =
      SplitList(Read(kCorsAllowedMethods, config, "GET,POST,PUT,DELETE,OPTIONS"));
  settings.cors_expose_headers =
      SplitList(Read(kCorsExposeHeaders, config, "Content-Length,Access-Control-Allow-Origin"));
  settings.cors_max_age = std::chrono::seconds(ReadAmount(kCorsMaxAge, config, 0));
  settings.admin_addr = Read(kAdminAddr, config, "");
  settings.access_log = ReadAccessLog(config);
  settings.api_keys_file = Read(kApiKeysFile, config, "");
  // Statements of concurrent requests share pipelined connections: a few keep both cores busy,
  // and more only split the same work into smaller pipelines.
  settings.database_pool_size = ReadCount(kDatabasePoolSize, config, 2 * cores);
  settings.database_statement_timeout =
      std::chrono::milliseconds(ReadCount(kDatabaseStatementTimeout, config, 5000));
  return settings;
}

}  // namespace tamarind::connects
