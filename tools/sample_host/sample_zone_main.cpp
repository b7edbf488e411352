// quibex-sample-zone DIR: writes a sample zone for quibex-server, DIR/sample.zone
// and its banner files in DIR/banners.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/sample_host/sample_zone.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "usage: quibex-sample-zone DIR\n"
        "Writes DIR/sample.zone, the main zone with a banner for each of the four\n"
        "places, and the four banner files (bitmaps) into DIR/banners.\n",
        argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  std::string error;
  if (!SampleHost::WriteSampleZone(argv[1], &error)) {
    std::fprintf(stderr, "quibex-sample-zone: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
