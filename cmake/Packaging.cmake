# Installation layout and the Debian package (cpack -G DEB in a build configured
# with -DWLK_PACKAGED=ON; scripts/package does both).
#
#   /usr/bin/wendlewick-launcher                 command: sets a per-user PATCHER_BASE
#   /usr/lib/wendlewick-launcher/                the program; resources/ beside it
#   /usr/share/wendlewick-launcher/resources/    pictures, icons, update key
#   /usr/share/applications, /usr/share/icons/hicolor   menu entry and icons
include(GNUInstallDirs)

set(WLK_PKG_NAME wendlewick-launcher)
# Not the multiarch library folder: the command names this path.
set(WLK_PKG_LIBDIR lib/${WLK_PKG_NAME})
set(WLK_PKG_DATADIR ${CMAKE_INSTALL_DATADIR}/${WLK_PKG_NAME})
set(WLK_PKG_SRC ${PROJECT_SOURCE_DIR}/packaging/debian)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS wendlewick-launcher RUNTIME DESTINATION ${WLK_PKG_LIBDIR})
install(PROGRAMS ${WLK_PKG_SRC}/wendlewick-launcher.sh DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${WLK_PKG_NAME})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${WLK_PKG_DATADIR}/resources
  FILES_MATCHING PATTERN "*.png" PATTERN "*.pem" PATTERN "src" EXCLUDE)
# The packaged program looks for resources/ in its own folder.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../../share/${WLK_PKG_NAME}/resources ${CMAKE_BINARY_DIR}/packaging/resources SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/resources DESTINATION ${WLK_PKG_LIBDIR})
install(FILES ${WLK_PKG_SRC}/wendlewick-launcher.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/icon_${size}x${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${WLK_PKG_NAME}.png)
endforeach()

# The change log and the manual page carry the project version; Debian wants
# them compressed without time stamps.
foreach(doc changelog wendlewick-launcher.6)
  configure_file(${WLK_PKG_SRC}/${doc}.in ${CMAKE_BINARY_DIR}/packaging/${doc} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${doc}.gz
    COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/${doc} > ${CMAKE_BINARY_DIR}/packaging/${doc}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/${doc} VERBATIM)
endforeach()
add_custom_target(wlk_package_docs ALL DEPENDS
  ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_BINARY_DIR}/packaging/wendlewick-launcher.6.gz)
install(FILES ${WLK_PKG_SRC}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${WLK_PKG_NAME})
install(FILES ${CMAKE_BINARY_DIR}/packaging/wendlewick-launcher.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${WLK_PKG_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Wendlewick Launcher Team <launcher@wendlewick.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher of the online game Wendlewick")
# The long description only: CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The launcher shows the game's news and a login form. On Play it brings the
installed game files up to date (SHA-1 checks, bzip2 downloads and binary
patches), logs the player in at the account server, asks for a two-step code
when needed, and starts the game client. Accounts can be remembered.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps that section for programs in /usr/games, off root's PATH.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.wendlewick.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
include(CPack)
