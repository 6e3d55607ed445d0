#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "web/web.h"

namespace tamarind::web {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tamarind-web-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  void Write(const fs::path& relative, std::string_view text) const {
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative) << text;
  }

 private:
  fs::path path_;
};

TEST(ConfigLookupTest, TakesTheFirstExistingCandidate) {
  TempDir work;
  TempDir exe;
  work.Write("conf/app.conf", "RunMode = fromwork\n");
  work.Write("elsewhere.conf", "RunMode = fromenv\n");
  work.Write("conf/test.app.conf", "Answer = work\n");
  exe.Write("conf/app.conf", "RunMode = fromexe\n");
  exe.Write("conf/staging.app.conf", "Answer = exe\n");
  struct Case {
    std::string_view name;
    std::string run_mode;
    std::string config_path;
    bool file_read;
    std::string_view expected_run_mode;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"working directory first", "", "", true, "fromwork", std::nullopt},
      {"path from the environment", "", (work.path() / "elsewhere.conf").string(), true, "fromenv",
       std::nullopt},
      {"missing path falls back to the executable's folder", "",
       (work.path() / "absent.conf").string(), true, "fromexe", std::nullopt},
      {"run mode names the file", "test", "", true, "test", "work"},
      {"run mode file only beside the executable", "staging", "", true, "staging", "exe"},
      {"no file: defaults with the run mode", "qa", "", false, "qa", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Config config =
        Config::Load(ConfigLookup{c.run_mode, c.config_path, work.path(), exe.path()});
    EXPECT_EQ(config.FileRead(), c.file_read);
    EXPECT_EQ(config.RunMode(), c.expected_run_mode);
    EXPECT_EQ(config.String("answer"), c.answer);
  }
  TempDir empty;
  const Config defaults = Config::Load(ConfigLookup{"", "", empty.path(), empty.path()});
  EXPECT_FALSE(defaults.FileRead());
  EXPECT_EQ(defaults.RunMode(), "prod");
  EXPECT_EQ(defaults.LogOutputs(), "console");
}

TEST(ConfigParseTest, ReadsKeysSectionsAndComments) {
  const Config config = Config::Parse(
      "# comment\n; another\n\nRunMode = dev\r\nHTTPPort=8080\nname = \"quoted\"\n"
      "[dev]\nhttpport = 9090\n[other]\nkey = in section\n",
      "");
  EXPECT_EQ(config.RunMode(), "dev");
  EXPECT_EQ(config.String("HTTPPORT"), "9090");  // the run mode's section wins
  EXPECT_EQ(config.String("name"), "quoted");
  EXPECT_EQ(config.String("other::KEY"), "in section");
  EXPECT_EQ(config.String("key"), std::nullopt);
  EXPECT_TRUE(config.LogFileLine());
  EXPECT_FALSE(Config::Parse("LogFileLine = false\n", "").LogFileLine());
  EXPECT_EQ(Config::Parse("RunMode = dev\n", "prod").RunMode(), "prod");
}

TEST(ConfigParseTest, RefusesLinesOfNoKnownFormNamingThemByNumberOnly) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"just secret words\n", "line 1: expected key = value"},
      {"[broken secret\n", "line 1: malformed section line"},
      {"[]\n", "line 1: malformed section line"},
      {"= secret\n", "line 1: expected key = value"},
      {"a = 1\n\nBrokerURL amqp://u:secret@host/\n", "line 3: expected key = value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Config::Parse(c.text, "");
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  TempDir work;
  work.Write("conf/app.conf", "RunMode = dev\nnot a secret setting\n");
  try {
    Config::Load(ConfigLookup{"", "", work.path(), work.path()});
    ADD_FAILURE() << "accepted";
  } catch (const ConfigError& error) {
    EXPECT_EQ(error.what(),
              (work.path() / "conf" / "app.conf").string() + ": line 2: expected key = value");
  }
}

// Collects the lines a logger writes.
class Lines final : public LogOutput {
 public:
  explicit Lines(std::vector<std::string>& lines) : lines_(lines) {}
  void Write(std::string_view line) override { lines_.emplace_back(line); }

 private:
  std::vector<std::string>& lines_;
};

TEST(LoggerTest, WritesTheDebugLineForm) {
  const std::string kTime = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )";
  const std::string kTag = "\x1b\\[1;44m\\[D\\]\x1b\\[0m ";
  std::vector<std::string> lines;
  std::vector<std::unique_ptr<LogOutput>> outputs;
  outputs.push_back(std::make_unique<Lines>(lines));
  const Logger plain(std::move(outputs), FileLineMark::kOff);
  Debug(plain, "Filters init...");
  Debug(plain, "a", 1, 'c');

  outputs.clear();
  outputs.push_back(std::make_unique<Lines>(lines));
  const Logger marked(std::move(outputs), FileLineMark::kOn);
  const int line = __LINE__ + 1;
  Debug(marked, "Filters init...");

  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kTime + kTag + " Filters init\\.\\.\\. \n")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kTime + kTag + " a 1 c \n"))) << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(kTime + kTag + "\\[config_test\\.cpp:" + std::to_string(line) +
                           "\\]  Filters init\\.\\.\\. \n")))
      << lines[2];
}

TEST(LoggerTest, ReportsOutputsThatCannotBeSetUp) {
  TempDir dir;
  const std::string log_path = (dir.path() / "app.log").string();
  const Config config = Config::Parse(
      fmt::format("LogOutputs = file,{{\"filename\":\"{}\"}};file,{{\"filename\":\"/nonexistent/"
                  "x.log\"}};syslog\n",
                  log_path),
      "");
  std::unique_ptr<std::FILE, decltype(&std::fclose)> report(std::tmpfile(), &std::fclose);
  const Logger logger = Logger::FromConfig(config, report.get());
  Debug(logger, "to the file");

  std::rewind(report.get());
  std::string reported(4096, '\0');
  reported.resize(std::fread(reported.data(), 1, reported.size(), report.get()));
  EXPECT_EQ(reported,
            "file with the config \"{\\\"filename\\\":\\\"/nonexistent/x.log\\\"}\" got err:open "
            "/nonexistent/x.log: No such file or directory\n"
            "syslog with the config \"\" got err:unknown log output \"syslog\"\n");
  std::ifstream file(log_path);
  const std::string written((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(written.find("[config_test.cpp:"), std::string::npos) << written;
  EXPECT_TRUE(written.ends_with("  to the file \n")) << written;
}

}  // namespace
}  // namespace tamarind::web
