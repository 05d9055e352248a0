# The license goes with every install: on Windows as LICENSE beside the
# README, elsewhere as the copyright file that Debian expects in every
# package's documentation, in its machine-readable form (MIT is "Expat"
# there), so that the .deb and the tarball carry the same file.
if(WIN32)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  return()
endif()

file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(STRIP "${license}" license)
# A continuation line of a field starts with a space; an empty one is " .".
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
set(copyright ${CMAKE_BINARY_DIR}/copyright)
file(WRITE ${copyright}
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 the zorvex developers\n"
  "License: Expat\n"
  " ${license}\n")
install(FILES ${copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR})
