# SPDX-License-Identifier: GPL-2.0-or-later
# Installing and packaging.
#
#   cmake --install build --prefix PREFIX    the programs and the viewer in PREFIX/bin, the window
#                                            module in PREFIX/lib/dotpx, the sample pictures in
#                                            PREFIX/share/dotpx, the manual pages in
#                                            PREFIX/share/man/man1
#   cpack -G DEB (in the build folder)       the same files under /usr as the Debian package dotpx
#
# The installed tree holds no absolute path: a program finds the viewer in its own folder and the
# window module in ../lib/dotpx beside it (both through /proc/self/exe), so a prefix can be moved
# as a whole. The folders are therefore fixed here and not taken from GNUInstallDirs, whose
# multiarch library folder (lib/x86_64-linux-gnu under /usr) the programs would not look in.
set(DOTPX_INSTALL_BINDIR bin)
set(DOTPX_INSTALL_MODULEDIR lib/dotpx)
set(DOTPX_INSTALL_DATADIR share/dotpx)
set(DOTPX_INSTALL_MANDIR share/man/man1)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(DOTPX_INSTALLED_PROGRAMS dotpx16 dotpx16b dotpx256 vpic)
if(TARGET reveal)
  list(APPEND DOTPX_INSTALLED_PROGRAMS reveal)
endif()

# Everything the programs link lives in the system's library folders, so an installed file needs
# no run-time search path; any the build gave them is removed on installation.
set(DOTPX_INSTALLED_TARGETS ${DOTPX_INSTALLED_PROGRAMS})
if(TARGET dotpx-window)
  list(APPEND DOTPX_INSTALLED_TARGETS dotpx-window)
endif()
set_target_properties(${DOTPX_INSTALLED_TARGETS} PROPERTIES
  INSTALL_RPATH ""
  INSTALL_REMOVE_ENVIRONMENT_RPATH ON)

install(TARGETS ${DOTPX_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${DOTPX_INSTALL_BINDIR})
if(TARGET dotpx-window)
  install(TARGETS dotpx-window LIBRARY DESTINATION ${DOTPX_INSTALL_MODULEDIR})
endif()
install(FILES samples/shapes16.png samples/dome256.png DESTINATION ${DOTPX_INSTALL_DATADIR})
list(TRANSFORM DOTPX_INSTALLED_PROGRAMS PREPEND ${PROJECT_SOURCE_DIR}/man/
  OUTPUT_VARIABLE DOTPX_MAN_PAGES)
list(TRANSFORM DOTPX_MAN_PAGES APPEND .1)
install(FILES ${DOTPX_MAN_PAGES} DESTINATION ${DOTPX_INSTALL_MANDIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dotpx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "dotpx developers <dotpx@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "dotpx developers <dotpx@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "random-dot stereograms from pictures")
# The lines of the long description stay as they are in the package's control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "dotpx16, dotpx16b and dotpx256 turn a picture into a single-image random-dot"
  "stereogram, in which each colour number of the picture becomes a height."
  "They run on a small virtual PC of their own: an emulated video adapter, a"
  "window or a headless screen kept as PNG snapshots, and the stand-in picture"
  "viewer vpic, which reads PNG and GIF pictures, and PCX, BMP, TGA and more"
  "through SDL2_image. reveal recovers the depth of such a stereogram and checks"
  "it against its picture."
  ""
  "A batch run needs neither a display nor SDL.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Depends and Recommends are worked out from the staged files when the package is made: what the
# programs and the viewer link is required; what only the window module links (SDL2) is
# recommended, with SDL2_image, which the viewer opens at run time for the rarer formats only, so
# that a headless machine can do without both. CPack's own dpkg-shlibdeps run would make SDL2 a
# Depends, so it stays off and the script below runs dpkg-shlibdeps on each group.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/dotpx-deb-depends.cmake @ONLY CONTENT [==[
# Made by cmake/install.cmake; cpack runs it once the package's files are staged.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(DOTPX_SHLIBDEPS dpkg-shlibdeps)
if(NOT DOTPX_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (Debian package dpkg-dev) is needed to work out the "
                      "dependencies of the dotpx package")
endif()
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
# dpkg-shlibdeps wants a debian/control in its working folder; it is kept out of the package.
set(work "${CPACK_TEMPORARY_DIRECTORY}/../dotpx-shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")

# The entries ("libpng16-16 (>= 1.6.2-1)") that the ELF files given need, and their packages.
function(dotpx_shlibdeps entries_var names_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${DOTPX_SHLIBDEPS} -O ${ARGN}
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${ARGN}:\n${err}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=" "" out "${out}")
  string(REPLACE ", " ";" entries "${out}")
  set(names "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "[ (].*" "" name "${entry}")
    list(APPEND names "${name}")
  endforeach()
  set(${entries_var} "${entries}" PARENT_SCOPE)
  set(${names_var} "${names}" PARENT_SCOPE)
endfunction()

file(GLOB programs "${staged}/@DOTPX_INSTALL_BINDIR@/*")
dotpx_shlibdeps(depends depends_names ${programs})
set(recommends "")
file(GLOB modules "${staged}/@DOTPX_INSTALL_MODULEDIR@/*")
if(modules)
  dotpx_shlibdeps(module_needs module_names ${modules})
  foreach(entry name IN ZIP_LISTS module_needs module_names)
    list(FIND depends_names "${name}" at)
    if(at EQUAL -1)
      list(APPEND recommends "${entry}")
    endif()
  endforeach()
endif()
list(APPEND recommends libsdl2-image-2.0-0)
file(REMOVE_RECURSE "${work}")

list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
list(JOIN recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
message(STATUS "dotpx: Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
message(STATUS "dotpx: Recommends: ${CPACK_DEBIAN_PACKAGE_RECOMMENDS}")
]==])
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/dotpx-deb-depends.cmake)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/failed-screens/" "\\.deb$")
include(CPack)
