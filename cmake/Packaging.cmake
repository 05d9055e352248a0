# Release archives with CPack, made by the package-linux and package-windows
# workflow presets from a build of the tool alone: a .tar.gz and a .deb on
# Linux, on Windows a .zip that holds one folder.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut DRIVER and MUS00 to MUS10 out of a D88 disk image")
# Lines as they stand in the .deb's control file, under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
zorvex opens a D88 floppy-disk image, takes its first disk and cuts
twelve fixed blocks out of it, DRIVER and MUS00 to MUS10, into files
byte for byte. It is for people who keep old Japanese home-computer
floppies alive as D88 images and want those blocks as plain files.
The image is only read.]=])
# The project's maintainers, as they sign its commits.
set(CPACK_PACKAGE_CONTACT
    "Seed 320246f0 maintainers <maintainers@users.noreply.c-seed-320246f0.example>")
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
