# Release archives with CPack, made by the package-linux and package-windows
# workflow presets from a build of the tool alone: a .tar.gz and a .deb on
# Linux, on Windows a .zip that holds one folder.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut DRIVER and MUS00 to MUS10 out of a floppy-disk image")
# Lines as they stand in the .deb's control file, under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
zorvex opens a floppy-disk image (D88 or D77, NFD, FDD, DIM, FDI or a raw
2HD dump), takes one of its disks, the first unless told otherwise, and
cuts twelve fixed blocks out of it, DRIVER and MUS00 to MUS10, into files
byte for byte. It also reports what the image holds, track by track, with
its anomalies and why an item is or is not there, as text or as JSON.
It is for people who keep old Japanese home-computer floppies alive as
disk images. The image is only read.]=])
# The .deb's Maintainer: the zorvex developers, as the license names them.
# Debian wants an address in angle brackets, and the project has no mailbox:
# the reserved domain .invalid says so, and can never reach anyone else. A
# build that is published with a mailbox names it here.
set(ZORVEX_PACKAGE_MAINTAINER "The zorvex developers <developers@zorvex.invalid>"
    CACHE STRING "The .deb's Maintainer field: a name and an address in angle brackets")
set(CPACK_PACKAGE_CONTACT ${ZORVEX_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER ${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}
         CPACK_PACKAGE_FILE_NAME)
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Depends from the libraries the executable links, by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
