#pragma once
// A database of its own for one test, made on the server that DATABASE_DSN names and dropped
// at the end, plus plain SQL access for setting up and checking rows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamarind::testing {

using Row = std::vector<std::optional<std::string>>;

// Runs one statement (no parameters) on `dsn`; throws with the server's message on failure.
std::vector<Row> Query(const std::string& dsn, std::string_view sql);

// DATABASE_DSN with its dbname replaced.
std::string DsnFor(std::string_view dbname);

class TempDatabase {
 public:
  TempDatabase();
  ~TempDatabase();
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  const std::string& name() const { return name_; }
  const std::string& dsn() const { return dsn_; }
  std::vector<Row> Query(std::string_view sql) const { return testing::Query(dsn_, sql); }
  // The first column of the first row, or nullopt.
  std::optional<std::string> Scalar(std::string_view sql) const;

 private:
  std::string name_;
  std::string dsn_;
};

}  // namespace tamarind::testing
