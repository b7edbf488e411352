// The host-function table. Nothing here throws to the caller: a failure to
// allocate loses that one call's effect.
#include <new>

#include "host/host_state.h"
#include "host/ini_reader.h"
#include "host/quibex_host_functions.h"

using Wrapper::State;

// Parses the whole file into a heap object held through the opaque pointer. If reading fails or
// anything throws, the pointer stays null and get() finds only overrides.
INIFile::INIFile(const char* path) : reader_(nullptr) {
  try {
    std::string text;
    const std::string name = path != nullptr ? path : "";
    if (Wrapper::ReadWholeFile(Wrapper::ResolveIniPath(State().answers.IniFolder(), name), &text)) {
      reader_ = new Wrapper::IniData(Wrapper::IniData::Parse(text));
    }
  } catch (...) {
    reader_ = nullptr;
  }
}

// The cast back is needed because deleting a void pointer would run no destructor; deleting null
// does nothing.
INIFile::~INIFile() { delete static_cast<Wrapper::IniData*>(reader_); }

std::string INIFile::get(const char* section, const char* key) const {
  std::string value;
  if (section == nullptr || key == nullptr) return value;
  try {
    // Overrides are asked before the null check on the reader, so they also answer for a missing
    // file.
    if (State().answers.IniOverride(section, key, &value)) return value;
    if (reader_ != nullptr)
      static_cast<const Wrapper::IniData*>(reader_)->Find(section, key, &value);
  } catch (...) {
    // Drops whatever a lookup had written before it threw.
    value.clear();
  }
  return value;
}

void debugLog(const char* text) {
  try {
    State().log.Write(text);
  } catch (...) {
  }
}

bool is_game_to_start() { return State().answers.game_to_start.load(); }

int get_initial_page() { return State().answers.initial_page.load(); }

bool banner_clicked() {
  try {
    return State().answers.Clicked();
  } catch (...) {
    // A click that cannot be determined counts as no click.
    return false;
  }
}

void handle_hyperlink(const wchar_t* link) {
  try {
    State().answers.AddHyperlink(link);
  } catch (...) {
  }
}

void add_to_mem_store(const wchar_t* key, void* data, unsigned int length) {
  try {
    State().store.Add(key, data, length);
  } catch (...) {
  }
}
