/*
 * Walks a list of schema steps in order and runs those above the recorded version, each in its own
 * transaction, stopping at the first failure.
 */
#include "server/store/schema_migration.h"

#include <chrono>
#include <cstdio>

namespace AdServer {

bool MigrateSchema(SchemaTarget* target, const std::vector<MigrationStep>& steps,
                   std::vector<std::string>* applied, std::string* error) {
  // Relies on the ascending order of the steps; an empty list gives 0, so a database above version
  // 0 is then refused.
  const int latest = steps.empty() ? 0 : steps.back().version;
  int version = 0;
  if (!target->ReadVersion(&version, error)) return false;
  if (version > latest) {
    *error = "its schema version " + std::to_string(version) + " is newer than this server's (" +
             std::to_string(latest) + ")";
    return false;
  }
  for (const MigrationStep& step : steps) {
    // With the database at version 2 and steps 1 to 4, steps 1 and 2 are skipped, then 3 and 4
    // run.
    if (step.version <= version) continue;
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    if (!target->Begin(&why) || !step.apply(&why) || !target->WriteVersion(step.version, &why) ||
        !target->Commit(&why)) {
      target->Rollback();
      *error = "bringing its schema to version " + std::to_string(step.version) + " failed: " + why;
      return false;
    }
    version = step.version;
    // With the step's time: the steps that fill or index every entry take
    // a while on a large store.
    char took[32];
    std::snprintf(took, sizeof took, " (%.1f s)",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    applied->push_back("schema version " + std::to_string(step.version) + ": " + step.summary +
                       took);
  }
  return true;
}

}  // namespace AdServer
