# The Debian package: `cpack -G DEB` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr.
# The library dependencies are computed from the programs (dpkg-shlibdeps), not listed by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvik)
set(CPACK_PACKAGE_VENDOR "Torvik Software")
set(CPACK_PACKAGE_CONTACT "Torvik Software <maintainers@torvik.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download manager with parallel, resumable sections")
set(CPACK_PACKAGE_DESCRIPTION
    "Torvik downloads files over HTTP, HTTPS and FTP in sections over several
parallel connections that resume after any interruption or restart. It keeps
one download list with priorities, groups that choose the folder by file
extension, comments and logs, and comes with a scheduler, a site explorer,
clipboard and browser monitoring, and torvik-get, the same engine in a
terminal.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program starts or loads at run time rather than links: the desktop's opener, the
# keyring library for stored passwords, and libproxy's modules for the desktop's proxy
# settings (GNOME, KDE) and for PAC files and WPAD (libproxy itself comes from shlibdeps).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "xdg-utils, libsecret-1-0, libproxy1-plugin-gsettings, libproxy1-plugin-kconfig, libproxy1-plugin-webkit")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "torvik_${PROJECT_VERSION}-1_amd64")

# What every Debian package carries in its documentation folder.
set(torvik_doc ${CMAKE_INSTALL_DATADIR}/doc/torvik)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright DESTINATION ${torvik_doc})
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.Debian.gz
                   COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/data/debian/changelog > ${PROJECT_BINARY_DIR}/changelog.Debian.gz
                   DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog VERBATIM)
add_custom_target(torvik_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${torvik_doc})
# The browser bridge's manifests in /etc are the administrator's to change: conffiles.
if(TORVIK_BRIDGE_CONFFILES)
  list(JOIN TORVIK_BRIDGE_CONFFILES "\n" torvik_conffiles)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "${torvik_conffiles}\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
endif()
include(CPack)
