# The server package, quibex-server_VERSION_amd64.deb: the reference ad
# server (its console's page is built into it), the storage inspector and the
# sample zone maker with their manual pages (made from their --help and
# --version by help2man, with the FILES and SEE ALSO sections of man/), a
# systemd unit, and as the example configuration in
# /etc/quibex-server the sample zone and its banners, which the unit serves
# once the operator has written the pass phrase file.
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)

set(debian "${CMAKE_CURRENT_SOURCE_DIR}/debian")
set(out "${CMAKE_CURRENT_BINARY_DIR}/server")
file(MAKE_DIRECTORY "${out}")

# The manual pages carry a date: the commit's. The stamp file changes only
# when the time does, and makes the pages again when it does.
configure_file(source_date_epoch.in "${out}/source_date_epoch" @ONLY)
set(manual_pages)
set(name_of_quibex-server "the reference ad server of the Quibex ad client")
set(name_of_quibex-store "inspect a Quibex client's storage folder")
set(name_of_quibex-sample-zone "write a sample zone for quibex-server")
foreach(program quibex-server quibex-store quibex-sample-zone)
  set(page "${out}/${program}.1.gz")
  add_custom_command(OUTPUT "${page}"
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUIBEX_SOURCE_DATE_EPOCH}
            ${HELP2MAN} --no-info --no-discard-stderr --source=Quibex
            "--name=${name_of_${program}}"
            "--include=${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.h2m"
            --output=${out}/${program}.1 $<TARGET_FILE:${program}>
    COMMAND ${GZIP} -9 -n -f ${out}/${program}.1
    DEPENDS ${program} "${out}/source_date_epoch"
            "${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.h2m"
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND manual_pages "${page}")
endforeach()

# The sample zone, written by the packaged quibex-sample-zone itself, and
# the list of configuration files: everything in /etc.
set(example "${out}/example")
add_custom_command(OUTPUT "${example}/sample.zone" "${out}/conffiles"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${example}"
  COMMAND $<TARGET_FILE:quibex-sample-zone> "${example}"
  COMMAND ${CMAKE_COMMAND} -DEXAMPLE=${example} -DOUTPUT=${out}/conffiles
          -P "${CMAKE_CURRENT_SOURCE_DIR}/conffiles.cmake"
  DEPENDS quibex-sample-zone "${CMAKE_CURRENT_SOURCE_DIR}/conffiles.cmake"
  COMMENT "Example configuration of the server package"
  VERBATIM)

# Debian's changelog and copyright files. The copyright file carries the
# licence text of LICENSE.
# Both are dated by the commit: the changelog entry, and the copyright notice
# with its year, as Debian's copyright files give one. (CMake's TIMESTAMP
# reads SOURCE_DATE_EPOCH from the environment only.)
set(saved "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${QUIBEX_SOURCE_DATE_EPOCH}")
string(TIMESTAMP QUIBEX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP QUIBEX_COPYRIGHT_YEAR "%Y" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved}")
configure_file("${debian}/changelog.in" "${out}/changelog" @ONLY)
add_custom_command(OUTPUT "${out}/changelog.gz"
  COMMAND ${GZIP} -9 -n -k -f "${out}/changelog"
  DEPENDS "${out}/changelog"
  VERBATIM)
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " QUIBEX_LICENCE_TEXT " ${licence}")
configure_file("${debian}/copyright.in" "${out}/copyright" @ONLY)

add_custom_target(server_package_files
  DEPENDS ${manual_pages} "${example}/sample.zone" "${out}/conffiles" "${out}/changelog.gz")
add_dependencies(package_contents quibex-server quibex-store server_package_files)

install(TARGETS quibex-server quibex-store quibex-sample-zone
  RUNTIME DESTINATION usr/bin COMPONENT server)
install(FILES ${manual_pages} DESTINATION usr/share/man/man1 COMPONENT server)
install(FILES "${debian}/quibex-server.service"
  DESTINATION lib/systemd/system COMPONENT server)
install(FILES "${example}/sample.zone" DESTINATION etc/quibex-server RENAME main.zone
  COMPONENT server)
install(DIRECTORY "${example}/banners" DESTINATION etc/quibex-server COMPONENT server)
install(FILES "${debian}/README" "${out}/copyright" "${out}/changelog.gz"
  DESTINATION usr/share/doc/quibex-server COMPONENT server)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME quibex-server)
set(CPACK_DEBIAN_SERVER_FILE_NAME "quibex-server_${PROJECT_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
string(CONCAT CPACK_DEBIAN_SERVER_DESCRIPTION
    "quibex-server answers the zone, banner file and display report requests\n"
    "of the Quibex plug-in over TCP and records the reports in an SQLite or a\n"
    "PostgreSQL database. It runs as a systemd service, and serves an\n"
    "operator console (a page, an API and metrics) when asked to.\n"
    "quibex-store inspects a client's storage folder, and quibex-sample-zone\n"
    "writes a sample zone.")
# The libraries' packages from the programs' own links (dpkg-shlibdeps).
set(CPACK_DEBIAN_SERVER_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts do what Debian's own service packages do: systemd
# reloaded after every change, a running service restarted on upgrade and
# stopped on removal, the secrets and the state folder removed on purge. They
# call deb-systemd-invoke and deb-systemd-helper, from init-system-helpers.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  "${out}/conffiles" "${debian}/postinst" "${debian}/prerm" "${debian}/postrm")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
