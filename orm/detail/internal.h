#pragma once
// Shared by the mapper's own source files; not part of its interface.

#include <string_view>
#include <vector>

#include "orm/orm.h"

namespace tamarind::orm::detail {

// One line on the mapper's log channel: "[ORM]" and the local date and time, on standard output.
void Log(std::string_view message);

// The registered models in registration order (frozen by then).
const std::vector<const Model*>& Models();

// The alias; throws SetupError when it is not registered.
Alias& RequireAlias(std::string_view name);

}  // namespace tamarind::orm::detail
