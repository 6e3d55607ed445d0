#include "connects/connection.h"

#include <cstdio>

#include "connects/admin.h"
#include "orm/orm.h"

namespace tamarind::connects {
namespace {

web::CorsPolicy MakeCorsPolicy(const Settings& settings) {
  return web::CorsPolicy{
      .allow_all_origins = false,
      .allow_origins = settings.cors_allowed_origins,
      .allow_credentials = true,
      .allow_methods = settings.cors_allowed_methods,
      .allow_headers = settings.cors_allowed_headers,
      .expose_headers = settings.cors_expose_headers,
      .max_age = settings.cors_max_age,
  };
}

}  // namespace

std::optional<int> Connects(web::App& app, const Settings& settings,
                            std::span<const std::string> args, const Oversight& oversight) {
  web::Debug(app.logger(), "Filters init...");

  app.InsertFilter("*", web::FilterPosition::kBeforeRouter,
                   web::MakeCorsFilter(MakeCorsPolicy(settings)));
  // After the CORS filter: a refusal still carries the CORS headers, so that a browser lets the
  // page read the 401.
  if (oversight.api_keys) {
    app.InsertFilter("*", web::FilterPosition::kBeforeRouter,
                     web::MakeApiKeyFilter(oversight.api_keys));
  }
  app.AddObserver(MakeHttpMetrics(oversight.registry));
  if (settings.access_log != AccessLog::kOff) {
    app.AddObserver(
        web::MakeAccessLog(settings.access_log == AccessLog::kStdout ? stdout : stderr));
  }

  // The error the synchronisation stopped at has been printed; start-up goes on as it left it.
  orm::OpenDefaultAlias(settings.database_dsn,
                        orm::PoolOptions{.max_connections = settings.database_pool_size,
                                         .statement_timeout = settings.database_statement_timeout});
  if (const pg::Pool* pool = orm::AliasPool(orm::kDefaultAlias)) {
    RegisterPoolMetrics(oversight.registry, *pool);
  }

  return orm::RunCommand(args);
}

}  // namespace tamarind::connects
