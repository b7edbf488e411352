#include "server/store/schema_migration.h"

namespace AdServer {

bool MigrateSchema(SchemaTarget* target, const std::vector<MigrationStep>& steps,
                   std::vector<std::string>* applied, std::string* error) {
  const int latest = steps.empty() ? 0 : steps.back().version;
  int version = 0;
  if (!target->ReadVersion(&version, error)) return false;
  if (version > latest) {
    *error = "its schema version " + std::to_string(version) + " is newer than this server's (" +
             std::to_string(latest) + ")";
    return false;
  }
  for (const MigrationStep& step : steps) {
    if (step.version <= version) continue;
    std::string why;
    if (!target->Begin(&why) || !step.apply(&why) || !target->WriteVersion(step.version, &why) ||
        !target->Commit(&why)) {
      target->Rollback();
      *error = "bringing its schema to version " + std::to_string(step.version) + " failed: " + why;
      return false;
    }
    version = step.version;
    applied->push_back("schema version " + std::to_string(step.version) + ": " + step.summary);
  }
  return true;
}

}  // namespace AdServer
