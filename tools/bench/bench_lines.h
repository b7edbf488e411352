// The result lines that every benchmark program prints for scripts/bench.sh.
//
// One line per repetition of one measurement, a JSON object on a line of its
// own on standard output:
//   {"group":"cipher","case":"1 KiB","name":"EncryptBuffer",
//    "references":["ARCFOUR, schedule kept (nettle)"],"unit":"ns",
//    "repetition":0,"value":1234.5}
// `references` names measurements of the same group and case that this one
// is compared with (empty for a reference itself). A measurement and its
// reference with the same `repetition` were measured back to back (or over
// the same window): the report divides them pairwise, repetition by
// repetition. A measurement that cannot be made here is one line with
// "skipped":"why" in place of unit, repetition and value. A note about the
// group (a reference that could not run, say) is a line
// {"group":..,"note":"..}.
// The script takes every line that starts with "{" and ignores the rest, so
// a program may print other text too. The writer replaces a double quote or
// a backslash in a text with ' and a control character with a space, so a
// line holds no escapes.
//
// Thread safety: the writers print to stdout; call them from one thread.
#ifndef QUIBEX_TOOLS_BENCH_BENCH_LINES_H_
#define QUIBEX_TOOLS_BENCH_BENCH_LINES_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// What one measurement is: its group, the case (size or shape of input), its
// name and what it is compared with.
struct Measurement {
  std::string group;
  std::string kase;
  std::string name;
  std::vector<std::string> references;
};

inline std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') c = '\'';
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    out += c;
  }
  return out + "\"";
}

inline void PrintSample(const Measurement& m, const char* unit, int repetition, double value) {
  std::string refs;
  for (const std::string& r : m.references) refs += (refs.empty() ? "" : ",") + Quoted(r);
  std::printf(
      "{\"group\":%s,\"case\":%s,\"name\":%s,\"references\":[%s],\"unit\":%s,"
      "\"repetition\":%d,\"value\":%.6g}\n",
      Quoted(m.group).c_str(), Quoted(m.kase).c_str(), Quoted(m.name).c_str(), refs.c_str(),
      Quoted(unit).c_str(), repetition, value);
}

// The repetitions of each measurement: QUIBEX_BENCH_REPETITIONS, at least
// 1, or 9 when it is not set. Read at the start, before any thread.
inline int Repetitions() {
  const char* text = std::getenv("QUIBEX_BENCH_REPETITIONS");  // NOLINT(concurrency-mt-unsafe)
  const int n = text != nullptr ? std::atoi(text) : 9;
  return n < 1 ? 1 : n;
}

// A measurement that could not be made here: its row says "skipped:
// `reason`" in place of a ratio.
inline void PrintSkipped(const Measurement& m, const std::string& reason) {
  std::string refs;
  for (const std::string& r : m.references) refs += (refs.empty() ? "" : ",") + Quoted(r);
  std::printf("{\"group\":%s,\"case\":%s,\"name\":%s,\"references\":[%s],\"skipped\":%s}\n",
              Quoted(m.group).c_str(), Quoted(m.kase).c_str(), Quoted(m.name).c_str(), refs.c_str(),
              Quoted(reason).c_str());
}

inline void PrintNote(const std::string& group, const std::string& note) {
  std::printf("{\"group\":%s,\"note\":%s}\n", Quoted(group).c_str(), Quoted(note).c_str());
}

}  // namespace bench

#endif  // QUIBEX_TOOLS_BENCH_BENCH_LINES_H_
