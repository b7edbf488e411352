// The campaign commands of quibex-server (`banners add|remove|list`, `zones
// import|export|set|show|history`): the zones and banner files in the store
// (server/store/campaign_store.h), changed while servers run on the same
// database, each change logged as made by the Unix user who ran the command.
//
// Zone files are read as the server reads `--zone` (server/core/zone_file.h),
// relative times counted from the moment of the command; `zones export`
// prints them back with absolute times, so that export, import and export
// again give the same bytes.
//
// On SQLite a command runs only as the user who owns the database file (or,
// before it exists, its folder): the write-ahead log files a command makes
// would be its own, and the server's user could no longer write them.
//
// Thread safety: stateless; one command per process.
#ifndef QUIBEX_SERVER_CAMPAIGN_COMMANDS_H_
#define QUIBEX_SERVER_CAMPAIGN_COMMANDS_H_

#include <cstdio>
#include <string>

#include "server/command_line.h"
#include "server/core/zone_file.h"
#include "server/store/campaign_store.h"

namespace AdServer {

// Runs `line`'s campaign command: what it prints on `out`, its errors on
// `err` ("quibex-server: ..."). The exit status: 0 when done (a change that
// changed nothing included), 1 when refused or failed.
int RunCampaignCommand(const CommandLine& line, std::FILE* out, std::FILE* err);

// The items of a zone file's table as the store keeps them. False, with
// `*error`, for a time that is not in the day-first form ParseZoneFile
// gives.
bool StoredZonesOf(const ZoneTable& table, StoredZones* zones, std::string* error);

// False, with `*error` naming both users, when `location` is a SQLite file
// (or, while there is none, a folder) that another user than this process's
// owns. True for a PostgreSQL URI.
bool CheckDatabaseOwner(const std::string& location, std::string* error);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CAMPAIGN_COMMANDS_H_
