# What `cmake --install` puts under the prefix, and the Debian package CPack builds from it.
#
#   bin/merrowick                              the tool, optimised and stripped      (Runtime)
#   share/bash-completion/completions/merrowick
#   share/zsh/vendor-completions/_merrowick
#   share/fish/vendor_completions.d/merrowick.fish
#                                              shell completion                      (Runtime)
#   share/man/man1/merrowick.1                 the manual page                       (Documentation)
#   share/doc/merrowick/README.md              the README                            (Documentation)
#
# Nothing else is installed: the local store (merrowick-devstore), the completion generator, the
# tests, the fuzz targets and the benchmarks have no install rules, and the package takes only
# the two components above, so a rule added later in some other folder cannot slip into it
# (tests/install checks the exact file list of both the installed tree and the package).
include(GNUInstallDirs)

set(MERROWICK_INSTALL_COMPONENTS Runtime Documentation)

# Only an optimised build is installed. The build tree keeps its debug information (the default
# RelWithDebInfo is -O2 -g), so that a developer can debug the very code the tests ran; what is
# installed is the same code without it. A Debug build, or one with the sanitizers (the
# sanitizer and the fuzzing builds), stops the install with a message instead of landing on a
# user's PATH.
install(CODE [[
  if(NOT CMAKE_INSTALL_CONFIG_NAME MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    message(FATAL_ERROR "merrowick: only an optimised build is installed, this one is "
                        "'${CMAKE_INSTALL_CONFIG_NAME}': configure with -DCMAKE_BUILD_TYPE=Release "
                        "or RelWithDebInfo")
  endif()
]] COMPONENT Runtime)
if(MERROWICK_SANITIZE OR MERROWICK_FUZZ)
  install(CODE [[
    message(FATAL_ERROR "merrowick: a build with the sanitizers (MERROWICK_SANITIZE or "
                        "MERROWICK_FUZZ) is not installed")
  ]] COMPONENT Runtime)
endif()

install(TARGETS merrowick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# The installed copy is stripped by the install step itself rather than left to
# `cmake --install --strip` or CPACK_STRIP_FILES: a user who runs plain `cmake --install`, a
# packager and CPack all get the same small binary without having to know a switch, and the
# build tree's binary keeps its symbols. `--strip` on top of this is harmless (stripping a
# stripped file changes nothing). The path is built the way CMake's own install code builds it,
# so DESTDIR, --prefix and an absolute CMAKE_INSTALL_BINDIR all work.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  set(merrowick_installed_bindir "${CMAKE_INSTALL_BINDIR}")
else()
  set(merrowick_installed_bindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
endif()
install(CODE "
  set(merrowick_tool \"\$ENV{DESTDIR}${merrowick_installed_bindir}/$<TARGET_FILE_NAME:merrowick>\")
  set(merrowick_strip \"${CMAKE_STRIP}\")
  if(NOT merrowick_strip)
    message(FATAL_ERROR \"merrowick: no strip program was found (CMAKE_STRIP); \"
                        \"the installed tool would keep its debug information\")
  endif()
  message(STATUS \"Stripping: \${merrowick_tool}\")
  execute_process(COMMAND \"\${merrowick_strip}\" --strip-all \"\${merrowick_tool}\" RESULT_VARIABLE merrowick_failed)
  if(merrowick_failed)
    message(FATAL_ERROR \"merrowick: could not strip \${merrowick_tool}\")
  endif()
" COMPONENT Runtime)

# Shell completion: the scripts for bash, zsh and fish, which tools/ generates from the tool's
# option tables, in the Runtime component so that the package ships them too. Each goes where
# its shell looks for a command's completion when that command is first completed.
if(TARGET completions)
  install(FILES ${CMAKE_BINARY_DIR}/completions/merrowick.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME merrowick COMPONENT Runtime)
  install(FILES ${CMAKE_BINARY_DIR}/completions/_merrowick
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT Runtime)
  install(FILES ${CMAKE_BINARY_DIR}/completions/merrowick.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT Runtime)
endif()

if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/merrowick.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Documentation)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Documentation)

# The Debian package: `cpack -G DEB` (or `cmake --build build --target package`) in the build
# folder writes merrowick_<version>_<arch>.deb, installed under /usr.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME merrowick)
  set(CPACK_PACKAGE_VERSION ${MERROWICK_VERSION})
  set(CPACK_PACKAGE_VENDOR "Merrowick")
  set(CPACK_PACKAGE_CONTACT "Merrowick theme tools <theme-tools@merrowick.com>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build Merrowick store themes from the terminal")
  # The summary above is the package's one-line description; this is the long one below it.
  set(CPACK_PACKAGE_DESCRIPTION
      "merrowick is the command-line tool with which theme developers work on themes
for the Merrowick online-store platform. It starts a theme folder from the
reference theme, downloads a store's theme into a folder and uploads the
folder's changes (once, or on every save while you work), runs the platform's
rule checker with an exit status for automated builds, and builds the theme's
ZIP package offline.")
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MERROWICK_DOCS_URL}")
  # merrowick_1.0.0_amd64.deb: the Debian naming, with no Debian revision.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Only the tool's components go into the one package.
  set(CPACK_COMPONENTS_ALL ${MERROWICK_INSTALL_COMPONENTS})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  # Dependencies: dpkg-shlibdeps (dpkg-dev, part of build-essential) reads the binary's NEEDED
  # libraries and the installed packages' symbol files, offline, and writes the exact package
  # names and lowest versions (zlib1g, libc6; the C++ runtime is linked in). Without it the same
  # list is written out by hand, with Debian 12's versions as floor. libcurl and libcrypto are
  # loaded when first used, so no NEEDED entry names them: they are listed here, libcurl4 at the
  # version that brought what the transport uses (the callback before each send), libssl3 (the
  # package of libcrypto.so.3) at the first release of the ABI the tool loads; dpkg-shlibdeps
  # appends what it finds.
  find_program(MERROWICK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(MERROWICK_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.80.0), libssl3 (>= 3.0.0)")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libcurl4 (>= 7.88.1), libssl3 (>= 3.0.0), zlib1g (>= 1:1.2.13)")
  endif()
  # `package_source` (a .tar.gz of the sources) leaves out the build folders and Git's files.
  set(CPACK_SOURCE_GENERATOR TGZ)
  set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/\\.git$" "/build[^/]*/" "/\\.cache/" "/compile_commands\\.json$"
      "/__pycache__/")
  # The values above reach cpack as written, regular expressions included.
  set(CPACK_VERBATIM_VARIABLES ON)
  include(CPack)
endif()
