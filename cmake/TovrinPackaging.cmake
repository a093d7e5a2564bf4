# Debian packages, one per install component: cpack -G DEB in the build folder.
#   tovrin          the console, the scripting and document tools, desktop entry, icon
#   tovrin-client   the calculation client and its service
#   libtovrin-dev   headers, static libraries and CMake package files for other programs
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovrin)
set(CPACK_PACKAGE_VENDOR "Tovrin developers")
set(CPACK_PACKAGE_CONTACT "Tovrin developers <root@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The synopsis line of every package; each package's own text follows it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tovrin, the console of a small calculation cluster")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Absolute destinations (/etc/default) are staged like the others.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tovrin tovrin-client libtovrin-dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")

set(CPACK_DEBIAN_TOVRIN_PACKAGE_NAME tovrin)
string(CONCAT CPACK_DEBIAN_TOVRIN_DESCRIPTION
       "The console window: lists the calculation clients of a shared queue directory, shows what each computes "
       "and restarts or shuts them down; tovrin-ctl does the same for scripts.")
# What Qt loads at run time and the binaries do not show: the X11 platform plugin, Qt's own
# Chinese dialogs, and a font for the Chinese texts.
set(CPACK_DEBIAN_TOVRIN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-wqy-microhei")
set(CPACK_DEBIAN_TOVRIN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/tovrin/conffiles)

set(CPACK_DEBIAN_TOVRIN-CLIENT_PACKAGE_NAME tovrin-client)
set(CPACK_DEBIAN_TOVRIN-CLIENT_PACKAGE_SECTION net)
string(CONCAT CPACK_DEBIAN_TOVRIN-CLIENT_DESCRIPTION
       "The calculation client as a service: leaves a presence file in the share directory, answers the console's requests and "
       "obeys its Restart and Shut_Down commands; runs as the system user tovrin-client.")
set(CPACK_DEBIAN_TOVRIN-CLIENT_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_TOVRIN-CLIENT_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/tovrin-client/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/tovrin-client/postinst
    ${PROJECT_SOURCE_DIR}/packaging/tovrin-client/prerm
    ${PROJECT_SOURCE_DIR}/packaging/tovrin-client/postrm)
set(CPACK_DEBIAN_TOVRIN-CLIENT_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIBTOVRIN-DEV_PACKAGE_NAME libtovrin-dev)
set(CPACK_DEBIAN_LIBTOVRIN-DEV_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_DEBIAN_LIBTOVRIN-DEV_DESCRIPTION
       "Headers and static libraries (position-independent) of the calculation client's agent, "
       "the structured-document library and what they build on, with CMake package files: "
       "find_package(Tovrin COMPONENTS agent docio).")
# Static libraries: what users link them with (libsodium through pkg-config).
set(CPACK_DEBIAN_LIBTOVRIN-DEV_PACKAGE_DEPENDS
    "qt6-base-dev, libpugixml-dev, libsodium-dev, pkg-config")

include(CPack)
