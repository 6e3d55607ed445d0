#pragma once
// Shared by the mapper's own source files; not part of its interface.

#include <cstdio>
#include <string_view>
#include <vector>

#include "orm/orm.h"

namespace tamarind::orm::detail {

// Writes the message and a line feed to `out`, a trace of the running code to standard error,
// and ends the process with exit status 2.
[[noreturn]] void Die(std::FILE* out, std::string_view message);

// One line on the mapper's log channel: "[ORM]" and the local date and time, on standard output.
void Log(std::string_view message);

// The registered models in registration order (frozen by then).
const std::vector<const Model*>& Models();

// The alias, or the end of the process when it is not registered.
Alias& RequireAlias(std::string_view name);

}  // namespace tamarind::orm::detail
