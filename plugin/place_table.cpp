/*
 * Picks one of four constant ids: page 7 before a game gives DUNVIK_MAINZONE_PAIDGAME_BEFORE, page
 * 3 after one DUNVIK_MAINZONE_FREEGAME_AFTER.
 */
#include "plugin/place_table.h"

namespace QUIBEX {

const char* PlaceId(bool before, int page) {
  const bool paid = page == 0 || page == 7;
  if (before) return paid ? "DUNVIK_MAINZONE_PAIDGAME_BEFORE" : "DUNVIK_MAINZONE_FREEGAME_BEFORE";
  return paid ? "DUNVIK_MAINZONE_PAIDGAME_AFTER" : "DUNVIK_MAINZONE_FREEGAME_AFTER";
}

}  // namespace QUIBEX
