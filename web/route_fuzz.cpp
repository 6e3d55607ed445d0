// Matches arbitrary request targets against the service's route shapes: the matcher must
// never crash, and a route it reports must bind exactly its own parameter names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/web.h"

namespace {

using tamarind::web::Controller;
using tamarind::web::Handler;

struct FuzzController : Controller {
  static constexpr std::string_view kName = "FuzzController";
  void Serve() {}
  static constexpr std::array kHandlers{Handler<FuzzController>{"Serve", &FuzzController::Serve}};
};

tamarind::web::Router MakeRouter() {
  tamarind::web::Router router;
  for (std::string_view pattern : {"/konsumen/:id", "/konsumen/", "/transaksi/:id",
                                   "/transaksi/konsumen/:id", "/a/:x/b/:y", "/", "*"}) {
    // Each shape answers GET and PUT only, so POST never has a tree to search and must never find
    // a route.
    router.Add(pattern, FuzzController{}, "get,put:Serve");
  }
  return router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and shared by every input.
  static const tamarind::web::Router router = MakeRouter();
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  // Find clears this on each call, so bindings from the previous method never reach the checks.
  std::vector<std::pair<std::string_view, std::string>> params;
  for (std::string_view method : {"GET", "PUT", "POST"}) {
    const auto* route = router.Find(method, target, params);
    if (route == nullptr) continue;
    // Every parameter of the matched route must be bound, in the order of its pattern segments.
    if (params.size() != route->params.size()) std::abort();
    for (std::size_t i = 0; i < params.size(); ++i) {
      // A bound value can't be empty because Match follows a parameter child only for a non-empty
      // segment; abort marks the failure for the fuzzer.
      if (params[i].first != route->params[i].name || params[i].second.empty()) std::abort();
    }
  }
  return 0;
}
