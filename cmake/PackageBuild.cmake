# QUIBEX_PACKAGING: the package builds of scripts/package.sh. They add the
# install rules and CPack (packaging/), and make outputs that depend on the
# sources and the tools only, not on where or when they are built:
# - the build folders' paths are mapped away in whatever the compiler writes
#   (__FILE__, debug information);
# - MinGW's linker leaves the PE header's time stamp at zero;
# - programs and modules are linked with the run-time search path they are
#   installed with, so that installing them edits nothing (the path of the
#   build folder would otherwise leave its length behind);
# - the packages' own time stamps are set in packaging/.
# The Linux programs also get Debian's usual hardening.
option(QUIBEX_PACKAGING "Package build: install rules, CPack, reproducible outputs" OFF)
if(QUIBEX_PACKAGING)
  # The later option wins for a path that both prefixes match: the build
  # folder usually lies inside the source folder.
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")
  if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
  else()
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fstack-protector-strong;-D_FORTIFY_SOURCE=2>")
    add_link_options(-Wl,-z,relro,-z,now)
  endif()
  set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
  # CPack installs what scripts/package.sh built (the target
  # package_contents), without building everything else first.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
endif()
