#pragma once
// Start-up wiring: the debug line, the CORS filter, the API key filter, the request observers,
// the database alias `default` and its pool metrics, the schema synchronisation and the `orm`
// command line.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "connects/settings.h"
#include "metrics/metrics.h"
#include "web/web.h"

namespace tamarind::connects {

// What the operator sees and controls of the API.
struct Oversight {
  metrics::Registry& registry;                   // must outlive the App
  std::shared_ptr<const web::ApiKeys> api_keys;  // none: the API is open
};

// Nothing when start-up may go on to the broker; after an `orm` command line, the exit status
// the process ends with. A database that cannot be reached throws orm::SetupError at the
// synchronisation, for want of the alias `default`.
std::optional<int> Connects(web::App& app, const Settings& settings,
                            std::span<const std::string> args, const Oversight& oversight);

}  // namespace tamarind::connects
