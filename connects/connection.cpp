#include "connects/connection.h"

#include "orm/orm.h"

namespace tamarind::connects {
namespace {

web::CorsPolicy MakeCorsPolicy(const Settings& settings) {
  return web::CorsPolicy{
      .allow_all_origins = false,
      .allow_origins = settings.cors_allowed_origins,
      .allow_credentials = true,
      .allow_methods = {"GET", "POST", "PUT", "DELETE", "OPTIONS"},
      .allow_headers = {"Origin", "Authorization", "Access-Control-Allow-Origin"},
      .expose_headers = {"Content-Length", "Access-Control-Allow-Origin"},
      .max_age = std::chrono::seconds{0},
  };
}

}  // namespace

void Connects(web::App& app, const Settings& settings, std::span<const std::string> args) {
  web::Debug(app.logger(), "Filters init...");

  app.InsertFilter("*", web::FilterPosition::kBeforeRouter,
                   web::MakeCorsFilter(MakeCorsPolicy(settings)));

  // "postgres" is already known as the PostgreSQL dialect; this only confirms it.
  orm::RegisterDriver("postgres", orm::kPostgresDialect);
  // A failure is written on the record mapper's log; the synchronisation below then ends the
  // process for want of the alias.
  orm::RegisterDataBase(orm::kDefaultAlias, "postgres", settings.database_dsn,
                        orm::PoolOptions{.max_connections = settings.database_pool_size,
                                         .statement_timeout = settings.database_statement_timeout});

  // The error it stopped at has been printed; start-up goes on as the synchronisation left it.
  orm::RunSyncdb(
      orm::kDefaultAlias,
      orm::SyncOptions{.force = false, .verbose = true, .report = true, .stop_on_error = true});

  orm::RunCommand(args);
}

}  // namespace tamarind::connects
