// The place table: which banner place a showing uses, by whether it comes
// before or after a game and by the host's page number.
//
// Thread safety: stateless; any thread.
#ifndef QUIBEX_PLUGIN_PLACE_TABLE_H_
#define QUIBEX_PLUGIN_PLACE_TABLE_H_

namespace QUIBEX {

// One of the four constant place ids; pages 0 and 7 are the paid games.
const char* PlaceId(bool before, int page);

}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_PLACE_TABLE_H_
