// AdServer schema migrations: a report database records the version of its
// schema, and each backend lists the steps that bring a database of any
// earlier version to the latest one.
//
// Step N turns a database at version N - 1 into one at version N. Each step
// runs in a transaction of its own together with the write of its version,
// so a database is always at one version or the next, never between. A new,
// empty database is at version 0 and runs every step. A database at a
// version above the last step's was written by a newer server and is
// refused.
//
// Adding a change to the schema: append a step with the next version to the
// backend's list (never change a step that has shipped).
//
// Thread safety: MigrateSchema runs on one thread while nothing else uses the
// database.
#ifndef QUIBEX_SERVER_STORE_SCHEMA_MIGRATION_H_
#define QUIBEX_SERVER_STORE_SCHEMA_MIGRATION_H_

#include <functional>
#include <string>
#include <vector>

namespace AdServer {

struct MigrationStep {
  int version;          // the version the step brings the database to
  const char* summary;  // what it changes, for the log
  // Changes the schema inside the step's transaction; false with `*error`.
  std::function<bool(std::string* error)> apply;
};

// What MigrateSchema needs of a database. Every operation returns false
// with the database's own reason in `*error`.
class SchemaTarget {
 public:
  virtual ~SchemaTarget() = default;
  // The recorded version; 0 for a database without any of the tables.
  virtual bool ReadVersion(int* version, std::string* error) = 0;
  virtual bool Begin(std::string* error) = 0;
  // Records `version`, inside the transaction.
  virtual bool WriteVersion(int version, std::string* error) = 0;
  virtual bool Commit(std::string* error) = 0;
  virtual void Rollback() = 0;
};

// Brings the database to the version of the last of `steps` (in ascending
// order of version). `*applied` gets one line per step run, with its time.
// False, with `*error`, when the database is newer than the steps or a step
// failed; the steps before it stay applied.
bool MigrateSchema(SchemaTarget* target, const std::vector<MigrationStep>& steps,
                   std::vector<std::string>* applied, std::string* error);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_SCHEMA_MIGRATION_H_
