# cmake -DEXAMPLE=DIR -DOUTPUT=FILE -P conffiles.cmake
# Writes the server package's list of configuration files: the example zone,
# installed as /etc/quibex-server/main.zone, and each file of its banner
# folder, installed in /etc/quibex-server/banners; sorted by name.
file(GLOB banners RELATIVE "${EXAMPLE}/banners" "${EXAMPLE}/banners/*")
list(SORT banners)
set(text "/etc/quibex-server/main.zone\n")
foreach(banner ${banners})
  string(APPEND text "/etc/quibex-server/banners/${banner}\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
