#pragma once
// The web layer: framework configuration (app.conf), the framework logger, the route table with
// controllers bound by handler name, request filters with the CORS filter, and Dispatch, which
// turns one request into one response without any network. The HTTP listener that feeds
// Dispatch lives apart, in web/server.h (library tamarind_http).
//
// One App is made by main, filled during start-up (routes, filters) and only read afterwards;
// Dispatch may then run on many threads at once.

#include <array>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/json.h"
#include "web/config.h"
#include "web/logger.h"

namespace tamarind::web {

// ---------------------------------------------------------------------------------------------
// Requests and responses

// One request as Dispatch sees it. Every view points into storage the caller keeps alive until
// Dispatch returns.
struct Request {
  std::string_view method;
  std::string_view target;  // path, optionally followed by "?" and a query
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  std::string_view body;

  // The first header of that name, compared ignoring case; empty when there is none.
  std::string_view Header(std::string_view name) const;
};

struct Response {
  unsigned status = 0;  // 0 until a status is sent; the first one sent stands
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Stores the name in canonical capitalisation ("content-type" -> "Content-Type") and
  // replaces any earlier value of that header.
  void SetHeader(std::string_view name, std::string_view value);
  // Empty when the header is not set.
  std::string_view Header(std::string_view name) const;
  // Sends `code` unless a status was already sent.
  void SendStatus(unsigned code);
  // Back to the state of a new response, keeping the buffers for the next request.
  void Clear();
};

// "content-type" -> "Content-Type"; a name holding other than token characters stays as it is.
std::string CanonicalHeaderName(std::string_view name);

// What a filter and a handler work on during one request.
struct Context {
  const Request& request;
  Response& response;
  // Path parameters in path order, names as the pattern writes them (":id").
  std::vector<std::pair<std::string_view, std::string>> params;
  json::Layout layout = json::Layout::kCompact;
};

// ---------------------------------------------------------------------------------------------
// Controllers

// The `:id` path parameter as an integer: an optional sign and decimal digits, leading zeros
// allowed; anything else is 0; out of range clamps to the nearest bound, as does a text whose
// digits exceed 4294967295 before its first non-digit. Never fails.
int32_t ParseId(std::string_view text);

// The base of every controller. Dispatch makes a fresh controller per request (a copy of the
// registered prototype), calls Init and then the handler, which ends with ServeJSON.
class Controller {
 public:
  void Init(Context& context);

  // The value of the first path parameter of that name (exact), empty when there is none.
  std::string_view Param(std::string_view name) const;
  // The raw request body.
  std::string_view Body() const;

  // Puts a value into the response slot "json": a record, a record::List, a std::vector of
  // records, a text or nullptr. The value is encoded at once, in the run mode's layout.
  template <class T>
  requires(!std::is_convertible_v<const T&, std::string_view>) void SetJson(const T& value);
  void SetJson(std::string_view text);

  // A reply that is not JSON: the body as given, with Content-Type and Content-Length,
  // status 200 unless one was sent. Instead of ServeJSON.
  void Serve(std::string_view content_type, std::string body);

  // Sends the status now unless one was already sent.
  void SetStatus(unsigned status);
  void SetHeader(std::string_view name, std::string_view value);

  // The JSON reply: the slot (null when never set) as the body, with Content-Type and
  // Content-Length, status 200 unless one was sent. A value the writer refused answers 500 with
  // the writer's error text.
  void ServeJSON();

 private:
  struct Unencodable {
    std::string error;
  };
  using Slot = std::variant<std::monostate, std::string, Unencodable>;

  Context* context_ = nullptr;
  Slot slot_;
};

template <class T>
requires(!std::is_convertible_v<const T&, std::string_view>) void Controller::SetJson(
    const T& value) {
  try {
    slot_ = json::Write(value, context_->layout);
  } catch (const json::WriteError& error) {
    slot_ = Unencodable{error.what()};
  }
}

// One entry of a controller's handler table: the name a mapping text uses and the operation.
template <class C>
struct Handler {
  std::string_view name;
  void (C::*operation)();
};

// A controller type: derives from Controller, declares no data of its own, and names itself
// and its handlers:
//   static constexpr std::string_view kName = "KonsumensController";
//   static constexpr std::array kHandlers{web::Handler<KonsumensController>{"GetAllKonsumens",
//                                         &KonsumensController::GetAllKonsumens}, ...};
template <class C>
concept ControllerType =
    std::derived_from<C, Controller> && std::copy_constructible<C> && requires {
  { C::kName } -> std::convertible_to<std::string_view>;
  { C::kHandlers[0] } -> std::convertible_to<Handler<C>>;
};

// ---------------------------------------------------------------------------------------------
// Route table

// A mapping text the route table refuses; start-up ends with its message.
class RegistrationError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The method words a mapping may name; "*" stands for all of them.
inline constexpr std::array<std::string_view, 16> kMethods{
    "GET",     "POST",  "PUT",  "DELETE", "PATCH",    "OPTIONS",   "HEAD", "TRACE",
    "CONNECT", "MKCOL", "COPY", "MOVE",   "PROPFIND", "PROPPATCH", "LOCK", "UNLOCK"};

struct RouteEntry {
  std::string pattern;  // as registered: "/konsumen/:id"
  struct Param {
    std::string name;   // ":id"
    std::size_t depth;  // the path segment it takes
  };
  std::vector<Param> params;            // in path order
  std::function<void(Context&)> serve;  // fresh controller, Init, handler
};

namespace detail {
struct RouteNode;
struct MethodMapping {
  std::vector<std::string> methods;  // upper case, "*" expanded
  std::string handler;
};
// Splits and checks a mapping text ("get,post:Name;put:Other"); throws RegistrationError.
std::vector<MethodMapping> ParseMapping(std::string_view mapping);
}  // namespace detail

// The pattern's segments: leading and trailing "/" and spaces removed, split at each "/".
std::vector<std::string_view> NormalisePattern(std::string_view pattern);

// One tree per method word. Literal segments match exactly; a ":name" segment matches one
// non-empty path segment. Literal children are tried before the parameter child.
class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Registers `prototype` under `pattern` for each pair of `mapping` ("put:UpdateKonsumens").
  // Throws RegistrationError for a malformed pair, an unknown method word or a handler name
  // the controller does not have; nothing is added then.
  template <ControllerType C>
  void Add(std::string_view pattern, const C& prototype, std::string_view mapping);

  // The route for a method and a request path (query cut off, percent-escapes decoded per
  // segment); fills `params`. Null when no route matches.
  const RouteEntry* Find(std::string_view method, std::string_view path,
                         std::vector<std::pair<std::string_view, std::string>>& params) const;
  // The same for a path already split into decoded segments.
  const RouteEntry* Find(std::string_view method, const std::vector<std::string>& segments,
                         std::vector<std::pair<std::string_view, std::string>>& params) const;

 private:
  void AddEntry(std::string_view method, std::string_view pattern,
                std::function<void(Context&)> serve);

  std::array<std::unique_ptr<detail::RouteNode>, kMethods.size()> trees_;
};

template <ControllerType C>
void Router::Add(std::string_view pattern, const C& prototype, std::string_view mapping) {
  struct Bound {
    std::vector<std::string> methods;
    void (C::*operation)();
  };
  std::vector<Bound> bound;
  for (auto& pair : detail::ParseMapping(mapping)) {
    const Handler<C>* found = nullptr;
    for (const auto& handler : C::kHandlers) {
      if (handler.name == pair.handler) found = &handler;
    }
    if (found == nullptr) {
      throw RegistrationError("'" + pair.handler + "' method doesn't exist in the controller " +
                              std::string(C::kName));
    }
    bound.push_back(Bound{std::move(pair.methods), found->operation});
  }
  for (const auto& b : bound) {
    for (const auto& method : b.methods) {
      AddEntry(method, pattern, [prototype, operation = b.operation](Context& context) {
        C controller(prototype);
        controller.Init(context);
        (controller.*operation)();
      });
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Filters and CORS

// A filter that sends a status ends the request's handling there.
using Filter = std::function<void(Context&)>;

// Where a filter runs: before static files, before route lookup, before the handler, after the
// handler, after routing finished.
enum class FilterPosition { kBeforeStatic, kBeforeRouter, kBeforeExec, kAfterExec, kFinishRouter };

struct CorsPolicy {
  bool allow_all_origins = false;
  std::vector<std::string> allow_origins;
  bool allow_credentials = false;
  std::vector<std::string> allow_methods;
  std::vector<std::string> allow_headers;
  std::vector<std::string> expose_headers;
  std::chrono::seconds max_age{0};
};

// Makes the CORS filter. Each allowed origin becomes a whole-value pattern ("*" any run, "?"
// one character) appended to the process's one origin-pattern list, which every CORS filter
// consults. An origin matched only by the bare pattern "*" is answered with
// "Access-Control-Allow-Credentials: false": credentials go only to listed origins.
// Call during start-up only.
Filter MakeCorsFilter(CorsPolicy policy);

// Whole-value origin pattern match ("*" any run, also none; "?" one UTF-8 character).
bool OriginMatches(std::string_view pattern, std::string_view origin);

// ---------------------------------------------------------------------------------------------
// API keys

// A keys file that cannot be read, or a line of it that is not a hash. The text names the file
// and the line number, never a line's content.
class ApiKeysError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The SHA-256 hashes of the keys that open the API, from a file of one hash per line written
// as 64 hex digits (blank lines and lines starting with '#' are skipped). Only hashes are kept,
// so neither the file nor the process's memory gives a key away.
class ApiKeys {
 public:
  // Throws ApiKeysError.
  explicit ApiKeys(std::filesystem::path file);

  // Reads the file again and replaces the whole set at once; requests checked meanwhile see
  // either the old set or the new one. Throws ApiKeysError and keeps the old set on failure.
  void Reload();
  // True when the key's hash is in the set; the comparison takes the same time wherever a
  // hash differs.
  bool Admits(std::string_view key) const;
  std::size_t size() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  using Hashes = std::vector<std::array<unsigned char, 32>>;

  std::filesystem::path file_;
  std::atomic<std::shared_ptr<const Hashes>> hashes_;
};

// Refuses, with 401 and the JSON text "Unauthorized", every request but a CORS preflight that
// does not carry "Authorization: Bearer <key>" with a key `keys` admits.
Filter MakeApiKeyFilter(std::shared_ptr<const ApiKeys> keys);

// ---------------------------------------------------------------------------------------------
// Watching requests

// What an observer learns of one request once its response is made. Never a body, a query
// string or a header value.
struct RequestRecord {
  std::string_view method;
  std::string_view route;  // the matched route's pattern; empty when no route was reached
  std::string_view path;   // the target without its query
  unsigned status;
  std::size_t body_bytes;
  std::chrono::steady_clock::duration duration;  // Dispatch's time, filters included
};

// Called on the request's thread, after the response is complete and before it is sent, so an
// observer should be quick. May run on many threads at once.
class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  virtual void OnRequest(const RequestRecord& record) = 0;
};

// One line per request on `out`: local time, method, path, status, body bytes, duration in
// milliseconds ("2026/12/15 17:04:05.123 GET /konsumen/7 200 245 1.204ms"). Bytes outside
// printable ASCII in the path are written as %XX.
std::unique_ptr<RequestObserver> MakeAccessLog(std::FILE* out);

// ---------------------------------------------------------------------------------------------
// The application

class App {
 public:
  explicit App(Config config, std::FILE* report = stderr);

  const Config& config() const { return config_; }
  const Logger& logger() const { return logger_; }
  Router& router() { return router_; }
  const Router& router() const { return router_; }

  // Throws std::out_of_range for a position outside kBeforeStatic to kFinishRouter. The
  // pattern "*" covers every path; other patterns match like route patterns.
  void InsertFilter(std::string_view pattern, FilterPosition position, Filter filter);
  // Start-up only, like filters.
  void AddObserver(std::unique_ptr<RequestObserver> observer);

  // Filters, route lookup, handler. No route: 404 with the JSON string "Not Found".
  // `response` is cleared first; its buffers are reused.
  void Dispatch(const Request& request, Response& response) const;
  Response Dispatch(const Request& request) const;

 private:
  struct FilterEntry {
    std::vector<std::string> segments;  // normalised pattern; "*" alone covers every path
    Filter filter;
  };
  // Runs the filters of one position; true when one of them sent the response.
  bool RunFilters(FilterPosition position, const std::vector<std::string>& path,
                  Context& context) const;
  // Dispatch without the observers; `matched` is the route reached, if any.
  void Route(const Request& request, Response& response, const RouteEntry*& matched) const;
  void Notify(const Request& request, const RouteEntry* matched, unsigned status,
              std::size_t body_bytes, std::chrono::steady_clock::time_point start) const;

  Config config_;
  Logger logger_;
  Router router_;
  std::array<std::vector<FilterEntry>, 5> filters_;
  std::vector<std::unique_ptr<RequestObserver>> observers_;
  json::Layout layout_;
};

}  // namespace tamarind::web
