#include "connects/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

namespace tamarind::connects {
namespace {

// A configuration file's keys, for the fallback.
ConfigLookup FileWith(std::map<std::string, std::string, std::less<>> keys) {
  return [keys = std::move(keys)](std::string_view key) -> std::optional<std::string> {
    const auto found = keys.find(key);
    if (found == keys.end()) return std::nullopt;
    return found->second;
  };
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"DATABASE_DSN", "BROKER_URL", "HTTP_ADDR", "HTTP_MAX_BODY_BYTES", "HTTP_READ_TIMEOUT_MS",
          "CORS_ALLOWED_ORIGINS", "CORS_ALLOWED_HEADERS", "CORS_ALLOWED_METHODS",
          "CORS_EXPOSE_HEADERS", "CORS_MAX_AGE", "ADMIN_ADDR", "ACCESS_LOG", "API_KEYS_FILE",
          "DATABASE_STATEMENT_TIMEOUT_MS"}) {
      unsetenv(name);
    }
  }
};

TEST_F(SettingsTest, DefaultsCarryNoSecret) {
  const Settings settings = LoadSettings(FileWith({}));
  EXPECT_EQ(settings.database_dsn.Reveal(),
            "user=postgres host=127.0.0.1 port=5432 dbname=tamarind sslmode=disable");
  EXPECT_EQ(settings.broker_url.Reveal(), "amqp://127.0.0.1:5672/");
  EXPECT_EQ(settings.http_addr, "");
  EXPECT_EQ(settings.http_max_body_bytes, 16u * 1024 * 1024);
  EXPECT_EQ(settings.http_max_pending_response_bytes, 32u * 1024 * 1024);
  EXPECT_EQ(settings.cors_allowed_origins, std::vector<std::string>{"*"});
  EXPECT_EQ(settings.database_statement_timeout, std::chrono::milliseconds(5000));
}

TEST_F(SettingsTest, OperatingDefaultsKeepTheServiceAsItWas) {
  const Settings settings = LoadSettings(FileWith({}));
  EXPECT_EQ(settings.cors_allowed_headers,
            (std::vector<std::string>{"Origin", "Authorization", "Access-Control-Allow-Origin"}));
  EXPECT_EQ(settings.cors_allowed_methods,
            (std::vector<std::string>{"GET", "POST", "PUT", "DELETE", "OPTIONS"}));
  EXPECT_EQ(settings.cors_expose_headers,
            (std::vector<std::string>{"Content-Length", "Access-Control-Allow-Origin"}));
  EXPECT_EQ(settings.cors_max_age, std::chrono::seconds(0));
  EXPECT_EQ(settings.admin_addr, "");
  EXPECT_EQ(settings.access_log, AccessLog::kOff);
  EXPECT_EQ(settings.api_keys_file, "");
}

TEST_F(SettingsTest, OperatingSettingsAreRead) {
  setenv("CORS_ALLOWED_HEADERS", "Content-Type, Authorization", 1);
  setenv("CORS_MAX_AGE", "0", 1);
  setenv("ACCESS_LOG", "stderr", 1);
  const Settings settings = LoadSettings(FileWith({{"AdminAddr", "127.0.0.1:8081"},
                                                   {"CorsExposeHeaders", "X-Total"},
                                                   {"AccessLog", "stdout"}}));
  EXPECT_EQ(settings.cors_allowed_headers,
            (std::vector<std::string>{"Content-Type", "Authorization"}));
  EXPECT_EQ(settings.cors_expose_headers, std::vector<std::string>{"X-Total"});
  EXPECT_EQ(settings.cors_max_age, std::chrono::seconds(0));
  EXPECT_EQ(settings.admin_addr, "127.0.0.1:8081");
  EXPECT_EQ(settings.access_log, AccessLog::kStderr);
}

TEST_F(SettingsTest, OperatingValuesThatAreNoneNameTheSettingOnly) {
  struct Case {
    const char* name;
    const char* value;
    std::string_view message;
  };
  for (const Case& c : {Case{"ACCESS_LOG", "syslog", "ACCESS_LOG must be stdout or stderr"},
                        Case{"ACCESS_LOG", "STDOUT", "ACCESS_LOG must be stdout or stderr"},
                        Case{"CORS_MAX_AGE", "-5", "CORS_MAX_AGE must be a whole number"},
                        Case{"CORS_MAX_AGE", "1h", "CORS_MAX_AGE must be a whole number"}}) {
    SCOPED_TRACE(c.value);
    setenv(c.name, c.value, 1);
    try {
      LoadSettings(FileWith({}));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    unsetenv(c.name);
  }
}

TEST_F(SettingsTest, EnvironmentWinsOverTheConfigurationFile) {
  setenv("HTTP_ADDR", "127.0.0.1:9000", 1);
  setenv("HTTP_READ_TIMEOUT_MS", "1500", 1);
  setenv("CORS_ALLOWED_ORIGINS", " https://a.example , *,", 1);
  const Settings settings = LoadSettings(FileWith({{"HttpAddr", "0.0.0.0:1"},
                                                   {"BrokerURL", "amqp://u:p@broker:5672/"},
                                                   {"HttpMaxBodyBytes", "1024"},
                                                   {"DatabaseStatementTimeoutMs", "250"}}));
  EXPECT_EQ(settings.http_addr, "127.0.0.1:9000");
  EXPECT_EQ(settings.broker_url.Reveal(), "amqp://u:p@broker:5672/");
  EXPECT_EQ(settings.http_max_body_bytes, 1024u);
  EXPECT_EQ(settings.http_read_timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(settings.database_statement_timeout, std::chrono::milliseconds(250));
  EXPECT_EQ(settings.cors_allowed_origins, (std::vector<std::string>{"https://a.example", "*"}));
}

TEST_F(SettingsTest, NumbersThatAreNoneNameTheSettingOnly) {
  for (const char* bad : {"many", "-1", "0", "12k"}) {
    SCOPED_TRACE(bad);
    setenv("HTTP_MAX_BODY_BYTES", bad, 1);
    try {
      LoadSettings(FileWith({}));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "HTTP_MAX_BODY_BYTES must be a positive whole number");
    }
  }
}

TEST(HttpConnectionsWithinTest, LeavesRoomForEverythingElseTheProcessOpens) {
  Settings settings;
  settings.http_max_connections = 10'000;
  settings.database_pool_size = 10;
  settings.http_threads = 8;
  struct Case {
    std::size_t open_file_limit;
    std::size_t connections;
  };
  const Case cases[] = {
      {1'048'576, 10'000},  // the setting fits
      {10'082, 10'000},     // just fits: 64 + 10 + 8 kept back
      {1'024, 942},
      {256, 174},
      {82, 1},  // nothing to spare: one connection still
      {10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open_file_limit);
    EXPECT_EQ(HttpConnectionsWithin(settings, c.open_file_limit), c.connections);
  }
}

}  // namespace
}  // namespace tamarind::connects
