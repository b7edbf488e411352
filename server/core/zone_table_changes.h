// What changed between two zone tables, in words for the log: the zones
// added, removed and changed (any item added, removed, moved or altered),
// and the items of the new table.
//
// Thread safety: stateless; any thread.
#ifndef QUIBEX_SERVER_CORE_ZONE_TABLE_CHANGES_H_
#define QUIBEX_SERVER_CORE_ZONE_TABLE_CHANGES_H_

#include <string>

#include "server/core/zone_file.h"

namespace AdServer {

// "zones added: A, B; removed: C; changed: D; 7 items in 4 zones", each part
// only when it names a zone; "no zone changed; ..." when none does.
std::string DescribeZoneChanges(const ZoneTable& before, const ZoneTable& after);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_ZONE_TABLE_CHANGES_H_
