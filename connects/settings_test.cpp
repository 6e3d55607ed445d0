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
          "CORS_ALLOWED_ORIGINS", "DATABASE_STATEMENT_TIMEOUT_MS"}) {
      unsetenv(name);
    }
  }
};

TEST_F(SettingsTest, DefaultsCarryNoSecret) {
  const Settings settings = LoadSettings(FileWith({}));
  EXPECT_EQ(settings.database_dsn,
            "user=postgres host=127.0.0.1 port=5432 dbname=tamarind sslmode=disable");
  EXPECT_EQ(settings.broker_url, "amqp://127.0.0.1:5672/");
  EXPECT_EQ(settings.http_addr, "");
  EXPECT_EQ(settings.http_max_body_bytes, 16u * 1024 * 1024);
  EXPECT_EQ(settings.cors_allowed_origins, std::vector<std::string>{"*"});
  EXPECT_EQ(settings.database_statement_timeout, std::chrono::milliseconds(5000));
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
  EXPECT_EQ(settings.broker_url, "amqp://u:p@broker:5672/");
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

}  // namespace
}  // namespace tamarind::connects
