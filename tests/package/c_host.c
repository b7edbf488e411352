/* A game host written in C against quibex.h alone, as an integrator writes
 * one: it links the import library made from quibex.def, leaves the host
 * module's answers at their defaults (a game about to start, page 0, no
 * click) and plays one showing before a game. The package suite builds it
 * with MinGW-w64 and runs it under Wine against the reference server, which
 * must then hold the showing's report.
 *
 *   c-host              (quibex.ini and the environment as for any host)
 *
 * Exit status 0 when every export answered as quibex.h says. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "quibex.h"

/* Long enough for the zone and the banner files from a server on this
 * machine, short enough to keep the suite quick. */
#define BANNER_WAIT_MS 3000
/* Longer than the showing of quibex.ini's "bannertime=1". */
#define SHOWING_WAIT_MS 2500

static int Fail(const char* what) {
  fprintf(stderr, "c-host: %s\n", what);
  return 1;
}

int main(void) {
  wchar_t name[16];
  wchar_t version[16];
  const char* place;

  printf("c-host: quibex.h %s\n", QUIBEX_VERSION);
  fflush(stdout);
  GetDvPluginInfo(name, version);
  if (wcscmp(name, QUIBEX_PLUGIN_NAME) != 0 || wcscmp(version, QUIBEX_PLUGIN_INTERFACE_VERSION) != 0) {
    return Fail("GetDvPluginInfo does not give the name and version of quibex.h");
  }
  place = BannerPlaceId(7, false);
  if (strcmp(place, "DUNVIK_MAINZONE_PAIDGAME_AFTER") != 0) {
    return Fail("BannerPlaceId(7, false) is not DUNVIK_MAINZONE_PAIDGAME_AFTER");
  }
  if (StartQuibex(true)) return Fail("StartQuibex started a showing before InitQuibex");

  InitDvPlugin();
  InitQuibex("c-host");
  Sleep(BANNER_WAIT_MS);
  if (!StartQuibex(true)) {
    UninitQuibex();
    return Fail("StartQuibex(true) started no showing");
  }
  Sleep(SHOWING_WAIT_MS);
  UninitQuibex();
  CleanupDvPlugin();
  printf("c-host: played one showing at %s\n", BannerPlaceId(0, true));
  return 0;
}
