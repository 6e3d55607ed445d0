#pragma once
// Start-up wiring: the debug line, the CORS filter, the database alias `default`, the schema
// synchronisation and the `orm` command line.

#include <span>
#include <string>

#include "connects/settings.h"
#include "web/web.h"

namespace tamarind::connects {

// Returns when start-up may go on to the broker. A database that cannot be reached ends the
// process (status 2) at the synchronisation; an `orm` command line ends it after the command.
void Connects(web::App& app, const Settings& settings, std::span<const std::string> args);

}  // namespace tamarind::connects
