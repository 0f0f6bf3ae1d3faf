# SPDX-License-Identifier: GPL-2.0-or-later
# Installing.
#
#   cmake --install build --prefix PREFIX    the commands a person types (dotpx16, dotpx16b,
#                                            dotpx256, reveal) in PREFIX/bin; the helpers only a
#                                            program runs (the viewer vpic and the window module)
#                                            in PREFIX/lib/dotpx; the sample pictures in
#                                            PREFIX/share/dotpx; the manual pages in
#                                            PREFIX/share/man/man1
#
# The Debian package (debian/, dpkg-buildpackage) installs the same tree under /usr.
#
# The installed tree holds no absolute path: a program finds the viewer and the window module in
# its own folder or in ../lib/dotpx beside it (through /proc/self/exe), so a prefix can be moved
# as a whole. The folders are therefore fixed here and not taken from GNUInstallDirs, whose
# multiarch library folder (lib/x86_64-linux-gnu under /usr) the programs would not look in.
set(DOTPX_INSTALL_BINDIR bin)
set(DOTPX_INSTALL_HELPERDIR lib/dotpx)
set(DOTPX_INSTALL_DATADIR share/dotpx)
set(DOTPX_INSTALL_MANDIR share/man/man1)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(DOTPX_INSTALLED_COMMANDS dotpx16 dotpx16b dotpx256)
if(TARGET reveal)
  list(APPEND DOTPX_INSTALLED_COMMANDS reveal)
endif()
set(DOTPX_INSTALLED_HELPERS vpic)
if(TARGET dotpx-window)
  list(APPEND DOTPX_INSTALLED_HELPERS dotpx-window)
endif()

# Everything the programs link lives in the system's library folders, so an installed file needs
# no run-time search path; any the build gave them is removed on installation.
set_target_properties(${DOTPX_INSTALLED_COMMANDS} ${DOTPX_INSTALLED_HELPERS} PROPERTIES
  INSTALL_RPATH ""
  INSTALL_REMOVE_ENVIRONMENT_RPATH ON)

install(TARGETS ${DOTPX_INSTALLED_COMMANDS} RUNTIME DESTINATION ${DOTPX_INSTALL_BINDIR})
install(TARGETS ${DOTPX_INSTALLED_HELPERS}
  RUNTIME DESTINATION ${DOTPX_INSTALL_HELPERDIR}
  LIBRARY DESTINATION ${DOTPX_INSTALL_HELPERDIR})
install(FILES samples/shapes16.png samples/dome256.png DESTINATION ${DOTPX_INSTALL_DATADIR})
# vpic's page stays with the others: it tells what the viewer reads and how it finds a file,
# which is what a user of the programs needs to know about the pictures they hand over.
set(DOTPX_MAN_PAGES ${DOTPX_INSTALLED_COMMANDS} vpic)
list(TRANSFORM DOTPX_MAN_PAGES PREPEND ${PROJECT_SOURCE_DIR}/man/)
list(TRANSFORM DOTPX_MAN_PAGES APPEND .1)
install(FILES ${DOTPX_MAN_PAGES} DESTINATION ${DOTPX_INSTALL_MANDIR})
