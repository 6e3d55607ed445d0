// A browser front end on another origin against the real executable: headless Chromium loads
// a page from a static server of its own and POSTs JSON to the API; the page writes what the
// browser let it see into the DOM, which the test reads back with --dump-dom.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/database.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"

namespace tamarind::testing {
namespace {

using ::testing::HasSubstr;

// SetUpTestSuite starts the page server only when this file exists, so without it SetUp skips
// every case.
constexpr std::string_view kChromium = "/usr/bin/chromium";

// Picks the fetch credentials mode written into the page, "include" or "omit".
enum class Credentials { kOmit, kInclude };

// The page's script: one JSON POST; "status <code>" when the browser hands over the answer,
// "blocked" when it refuses.
std::string Page(uint16_t api_port, Credentials credentials) {
  // Doubled braces come out as literal JavaScript braces, and the two bare {} slots take the API
  // port and the credentials mode; the JSON Content-Type makes the browser send a CORS preflight
  // before the POST.
  return fmt::format(R"(<!doctype html>
<html><body><div id="outcome">pending</div><script>
fetch("http://127.0.0.1:{}/transaksi/", {{
  method: "POST",
  headers: {{"Content-Type": "application/json"}},
  body: JSON.stringify({{Id_konsumen: "not a number"}}),
  credentials: "{}"
}}).then(r => {{ document.getElementById("outcome").textContent = "status " + r.status; }})
  .catch(() => {{ document.getElementById("outcome").textContent = "blocked"; }});
</script></body></html>
)",
                     api_port, credentials == Credentials::kInclude ? "include" : "omit");
}

// mkdtemp fills in the XXXXXX of the writable pattern and creates the directory; the destructor
// removes the whole tree.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tamarind-browser-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Values in env may contain {page}, which the test replaces with the page origin; outcome is the
// exact text expected in the outcome div.
struct Case {
  std::string_view name;
  EnvChanges env;
  Credentials credentials;
  std::string_view outcome;
};

class CorsBrowserTest : public ::testing::TestWithParam<Case> {
 protected:
  // Returning early leaves static_server_ null, which SetUp turns into a skip; Eventually polls
  // GET / and counts a thrown error as not ready yet.
  static void SetUpTestSuite() {
    if (std::getenv("DATABASE_DSN") == nullptr || !std::filesystem::exists(kChromium)) return;
    page_port_ = FreePort();
    site_ = std::make_unique<TempDir>();
    static_server_ = std::make_unique<Process>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(page_port_),
        "--directory", site_->path().string()});
    ASSERT_TRUE(Eventually([] {
      try {
        return SendHttp(page_port_, {.method = "GET", .target = "/"}, 2s).status == 200;
      } catch (const std::exception&) {
        return false;
      }
    }));
  }
  static void TearDownTestSuite() {
    static_server_.reset();
    site_.reset();
  }
  void SetUp() override {
    if (std::getenv("DATABASE_DSN") == nullptr || std::getenv("BROKER_URL") == nullptr) {
      GTEST_SKIP() << "needs DATABASE_DSN and BROKER_URL";
    }
    if (!static_server_) GTEST_SKIP() << "needs " << kChromium;
  }

  static std::string PageOrigin() { return fmt::format("http://127.0.0.1:{}", page_port_); }

  // What the page showed after the browser ran it.
  static std::string Outcome(const std::string& page_name) {
    // A fresh profile directory per run, removed when Outcome returns, so no browser state from
    // one case reaches the next.
    const TempDir profile;
    // The virtual time budget lets the fetch settle before --dump-dom prints the DOM.
    const Finished run =
        testing::Run({std::string(kChromium), "--headless", "--no-sandbox", "--disable-gpu",
                      "--disable-quic", "--no-first-run", "--disable-background-networking",
                      "--disable-component-update", "--disable-sync",
                      "--user-data-dir=" + profile.path().string(), "--virtual-time-budget=10000",
                      "--dump-dom", fmt::format("{}/{}", PageOrigin(), page_name)},
                     {}, 90s);
    // For a dump holding <div id="outcome">status 400</div>, the text runs from after the opening
    // tag to the next '<', giving "status 400"; without the div the result carries Chromium's
    // stderr, so the mismatch shows why.
    const auto start = run.out.find(R"(<div id="outcome">)");
    if (start == std::string::npos) return "no page: " + run.err;
    const auto text = start + std::string_view(R"(<div id="outcome">)").size();
    return run.out.substr(text, run.out.find('<', text) - text);
  }

  TempDatabase database_;
  // Static members shared by all cases, so a single page server serves every case's page.
  static inline uint16_t page_port_ = 0;
  static inline std::unique_ptr<TempDir> site_;
  static inline std::unique_ptr<Process> static_server_;
};

TEST_P(CorsBrowserTest, JsonPostFromAnotherOrigin) {
  const Case& c = GetParam();
  // Each case runs its own API process on a fresh port.
  const uint16_t api_port = FreePort();
  EnvChanges env = c.env;
  env.emplace_back("DATABASE_DSN", database_.dsn());
  env.emplace_back("HTTP_ADDR", fmt::format("127.0.0.1:{}", api_port));
  for (auto& [name, value] : env) {
    if (value) value = fmt::format(fmt::runtime(*value), fmt::arg("page", PageOrigin()));
  }
  Process api({TamarindPath()}, env, std::filesystem::temp_directory_path());
  // Waiting for the startup line keeps the browser from reaching a closed port, which the page
  // would also report as "blocked".
  ASSERT_TRUE(api.WaitForOutput(" [*] Waiting for messages")) << api.Stderr();

  const std::string page_name = fmt::format("{}.html", c.name);
  // The temporary ofstream is closed at the end of this statement, so the page is complete before
  // Chromium requests it.
  std::ofstream(site_->path() / page_name) << Page(api_port, c.credentials);
  EXPECT_EQ(Outcome(page_name), c.outcome);

  // A clean shutdown on SIGTERM must end with exit status 0.
  api.Signal(SIGTERM);
  EXPECT_EQ(api.Wait().status, 0);
}

// The check of the transaction's body refuses it: a 400 the page can read proves that the
// browser let the request through and handed over the answer.
INSTANTIATE_TEST_SUITE_P(
    Browser, CorsBrowserTest,
    ::testing::Values(Case{"defaults_block_json", {}, Credentials::kOmit, "blocked"},
                      Case{"content_type_allowed",
                           {{"CORS_ALLOWED_HEADERS", "Origin,Authorization,Content-Type"}},
                           Credentials::kOmit,
                           "status 400"},
                      Case{"credentials_refused_under_bare_wildcard",
                           {{"CORS_ALLOWED_HEADERS", "Origin,Authorization,Content-Type"}},
                           Credentials::kInclude,
                           "blocked"},
                      Case{"credentials_allowed_for_listed_origin",
                           {{"CORS_ALLOWED_HEADERS", "Origin,Authorization,Content-Type"},
                            {"CORS_ALLOWED_ORIGINS", "{page}"}},
                           Credentials::kInclude,
                           "status 400"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tamarind::testing
