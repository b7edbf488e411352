// Inspector: reads a client's storage folder and says what each file is,
// whether it decrypts and parses with the current pass phrase, and what it
// holds. It never writes, renames or deletes anything in the folder.
//
// Files: "ri_REPORTS" is the plain-text report list (one report id per line);
// a name of digits only is a stored report (kind 3); "ez_" + zone is a zone
// cache (kind 2); "gf_" + content name a file cache (kind 6); a name ending
// in ".tmp" is a temporary file that an interrupted write left behind; any
// other file is unknown. Message files are encrypted with the file cipher:
// set the pass phrase (Transport::SetPassPhrase) before calling.
//
// Thread safety: stateless; the pass phrase is process-wide.
#ifndef QUIBEX_TOOLS_STORE_STORAGE_VIEW_H_
#define QUIBEX_TOOLS_STORE_STORAGE_VIEW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_time.h"

namespace Inspector {

// kReportLock: the lock file that report handlers sharing the folder take in
// turn; it holds nothing.
enum class FileKind {
  kReportList,
  kReportLock,
  kStoredReport,
  kZoneCache,
  kFileCache,
  kTemporary,
  kUnknown
};

const char* FileKindText(FileKind kind);
FileKind ClassifyName(const std::string& name);

struct FileStatus {
  std::string name;
  FileKind kind = FileKind::kUnknown;
  std::uint64_t size = 0;
  // Message files: read, decrypted and parsed into a message of the kind the
  // name calls for. Report list: read, and every line a report id. Report
  // lock: true (nothing to read). Unknown and temporary files: false.
  bool parses = false;
  std::string detail;  // a short description, or why it does not parse
};

// Every regular file of `folder`, sorted by name. False, with `*error`, when
// the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<FileStatus>* files, std::string* error);

// One line per file: name, what it is, size, "ok" or "BAD", detail.
std::string FormatList(const std::vector<FileStatus>& files);

// The decoded content of one file of the folder (`name` must be a plain
// file name): a message's kind, texts, banner items with their validity and
// whether each is valid at `now`, display reports, entries, blob sizes and
// SHA-256 digests; for the report list, its lines and whether each has its
// stored report. As text, or as one JSON object. False, with `*error`, when
// the file cannot be read, or is a message file that does not decrypt to a
// message.
bool ShowFile(const std::string& folder, const std::string& name, bool json,
              const platform::SystemTime& now, std::string* out, std::string* error);

// Problems of the folder, one text each: report list lines without their
// stored report (or that are no report id), stored reports not on the list,
// files that do not parse, temporary and unknown files. False, with
// `*error`, when the folder cannot be read.
bool CheckFolder(const std::string& folder, std::vector<std::string>* problems, std::string* error);

}  // namespace Inspector

#endif  // QUIBEX_TOOLS_STORE_STORAGE_VIEW_H_
