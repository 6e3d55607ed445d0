// Drivers, database aliases and the mapper's log channel.

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

#include "orm/detail/internal.h"
#include "text/text.h"

namespace tamarind::orm {

namespace detail {

namespace {

// Aliases are added during start-up and only looked up afterwards; the nodes never move.
struct Aliases {
  // Guards both maps; each function in this file that touches them takes it.
  std::mutex mutex;
  // std::less<> lets a string_view find an entry without building a std::string.
  std::map<std::string, std::unique_ptr<Alias>, std::less<>> by_name;
  // Starts with the one driver the client serves, so RegisterDataBase works without a
  // RegisterDriver call.
  std::map<std::string, int, std::less<>> drivers{{"postgres", kPostgresDialect}};
};

Aliases& TheAliases() {
  // Built on first call; initialisation of a function-local static is thread-safe.
  static Aliases aliases;
  return aliases;
}

// The PostgreSQL client serves this one driver.
constexpr std::string_view kClientDriver = "postgres";

// Logs the message and returns it as the caller's error.
std::optional<std::string> Failed(std::string text) {
  Log(text);
  return text;
}

}  // namespace

Alias* FindAlias(std::string_view name) {
  Aliases& aliases = TheAliases();
  std::lock_guard lock(aliases.mutex);
  const auto found = aliases.by_name.find(name);
  return found == aliases.by_name.end() ? nullptr : found->second.get();
}

void Log(std::string_view message) {
  text::StampedLine line(text::TimePrecision::kSeconds, "[ORM]");
  line.Append(message);
  line.Append('\n');
  line.WriteTo(stdout);
}

}  // namespace detail

// Registering an existing name with the same dialect changes nothing. A different dialect returns
// a message, which, unlike RegisterDataBase's errors, is not logged.
std::optional<std::string> RegisterDriver(std::string_view name, int dialect) {
  detail::Aliases& aliases = detail::TheAliases();
  std::lock_guard lock(aliases.mutex);
  const auto found = aliases.drivers.find(name);
  if (found != aliases.drivers.end()) {
    if (found->second != dialect) {
      return fmt::format("driverName `{}` db driver already registered and is other type", name);
    }
    return std::nullopt;
  }
  aliases.drivers.emplace(std::string(name), dialect);
  return std::nullopt;
}

std::optional<std::string> RegisterDataBase(std::string_view alias, std::string_view driver,
                                            const secret::Value& dsn, PoolOptions options) {
  if (driver != detail::kClientDriver) {
    return detail::Failed(
        fmt::format("register db `{}`, sql: unknown driver \"{}\"", alias, driver));
  }
  // The lock is held only around map access, so the connect and ping below never block other
  // lookups.
  auto entry = std::make_unique<detail::Alias>();
  {
    detail::Aliases& aliases = detail::TheAliases();
    std::lock_guard lock(aliases.mutex);
    const auto found = aliases.drivers.find(driver);
    if (found == aliases.drivers.end()) {
      return detail::Failed(fmt::format("driver name `{}` have not registered", driver));
    }
    entry->dialect = found->second;
  }
  // A pool that cannot connect or answer the ping fails registration before the alias check, and
  // nothing is stored.
  try {
    entry->pool = std::make_unique<pg::Pool>(dsn, options);
    entry->pool->Ping();
  } catch (const Error& error) {
    return detail::Failed(fmt::format("register db Ping `{}`, {}", alias, error.what()));
  }
  if (detail::FindAlias(alias) != nullptr) {
    return detail::Failed(
        fmt::format("DataBase alias name `{}` already registered, cannot reuse", alias));
  }
  // Local time is the fallback when the server's zone is empty, unknown or unreadable; these cases
  // are logged but do not fail registration.
  entry->zone = datetime::Zone::Local();
  std::string zone_text;
  try {
    const pg::Result result = entry->pool->ExecuteText("SELECT current_setting('TIMEZONE')");
    if (result.Rows() > 0) zone_text = std::string(result.Bytes(0, 0));
    if (const auto zone = datetime::Zone::Locate(zone_text)) {
      entry->zone = *zone;
    } else {
      detail::Log(fmt::format("Detect DB timezone: {} unknown time zone {}", zone_text, zone_text));
    }
  } catch (const Error& error) {
    detail::Log(fmt::format("Detect DB timezone: {} {}", zone_text, error.what()));
  }
  {
    detail::Aliases& aliases = detail::TheAliases();
    std::lock_guard lock(aliases.mutex);
    // The entry is stored only now, with its pool and zone set, so FindAlias never sees it half
    // built.
    aliases.by_name.emplace(std::string(alias), std::move(entry));
  }
  return std::nullopt;
}

// An unknown alias gives a default Zone rather than an error.
datetime::Zone AliasZone(std::string_view alias) {
  const detail::Alias* found = detail::FindAlias(alias);
  return found == nullptr ? datetime::Zone{} : found->zone;
}

pg::Pool* AliasPool(std::string_view alias) {
  detail::Alias* found = detail::FindAlias(alias);
  return found == nullptr ? nullptr : found->pool.get();
}

// Drops each pool but keeps the entries, so AliasPool then returns null for them while AliasZone
// still answers.
void CloseDataBases() {
  detail::Aliases& aliases = detail::TheAliases();
  std::lock_guard lock(aliases.mutex);
  for (auto& [name, alias] : aliases.by_name) alias->pool.reset();
}

// Resolves the alias once at construction and throws Error if it was never registered.
Orm::Orm(std::string_view alias) : alias_(detail::FindAlias(alias)) {
  if (alias_ == nullptr) throw Error(fmt::format("unknown DataBase alias name {}", alias));
}

}  // namespace tamarind::orm
