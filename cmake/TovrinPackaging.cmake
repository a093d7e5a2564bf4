# Debian packages, one per install component: cpack -G DEB in the build folder.
#   tovrin             the console, the scripting and document tools, the roster service,
#                      desktop entry, icon
#   tovrin-client      the calculation client and its service
#   libtovrin-agent2   the shared library of the calculation client's agent
#   libtovrin-docio2   the shared library of structured documents
#   libtovrin-dev      their headers, links, pkg-config and CMake package files
# and a -dbgsym package of each one's debug symbols, the shipped binaries being stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovrin)
set(CPACK_PACKAGE_VENDOR "Tovrin maintainers")
set(CPACK_PACKAGE_CONTACT "Tovrin maintainers <maintainers@tovrin.example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# CPack puts this line before every package's description unless it is CPack's own default:
# each package's description below begins with a synopsis of its own.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Absolute destinations (/etc/default) are staged like the others.
set(CPACK_SET_DESTDIR ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TOVRIN_PACKAGES})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The packaging's own revision after the upstream version: 2.0-1.
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOVRIN_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE tovrin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for each package with a shared library (the others have none to list).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A program built on 2.0 runs on every later 2.x (README, "Libraries for other programs").
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Strips what is shipped; the debug symbols go into -dbgsym packages (not with CPACK_STRIP_FILES,
# which would leave them nothing).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# Mends what CPack leaves short of Debian's policy (cmake/TovrinDebianMend.cmake says what).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TovrinDebianMend.cmake)

# Descriptions: a synopsis line, then the extended text in lines of at most 80 characters.
set(CPACK_DEBIAN_TOVRIN_PACKAGE_NAME tovrin)
set(CPACK_DEBIAN_TOVRIN_DESCRIPTION "console of a small calculation cluster
The console window lists the calculation clients that leave their presence
files in a shared queue directory, shows what each computes and restarts or
shuts down the clients chosen. tovrin-ctl does the same for scripts, and
tovrin-doc reads, checks and converts the cluster's structured documents.")
# What Qt loads at run time and the binaries do not show: the X11 platform plugin, Qt's own
# Chinese dialogs, and a font for the Chinese texts.
set(CPACK_DEBIAN_TOVRIN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-wqy-microhei, adduser")
# tovrin-serve's system user and unit.
set(CPACK_DEBIAN_TOVRIN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/tovrin/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/tovrin/postinst
    ${PROJECT_SOURCE_DIR}/packaging/tovrin/prerm
    ${PROJECT_SOURCE_DIR}/packaging/tovrin/postrm)
set(CPACK_DEBIAN_TOVRIN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOVRIN-CLIENT_PACKAGE_NAME tovrin-client)
set(CPACK_DEBIAN_TOVRIN-CLIENT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOVRIN-CLIENT_DESCRIPTION "calculation client of a Tovrin cluster, as a service
The service leaves a presence file in the cluster's share directory, answers
the console's requests with this machine's description and obeys its Restart
and Shut_Down commands, signed by a trusted console key where keys are set.
It runs as the system user tovrin-client, in the group tovrin that the
clients of all nodes share the client folder with.")
set(CPACK_DEBIAN_TOVRIN-CLIENT_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_TOVRIN-CLIENT_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/tovrin-client/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/tovrin-client/postinst
    ${PROJECT_SOURCE_DIR}/packaging/tovrin-client/prerm
    ${PROJECT_SOURCE_DIR}/packaging/tovrin-client/postrm)
set(CPACK_DEBIAN_TOVRIN-CLIENT_PACKAGE_CONTROL_STRICT_PERMISSION ON)

foreach(library agent docio)
  string(TOUPPER LIBTOVRIN-${library}${PROJECT_VERSION_MAJOR} component)
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME libtovrin-${library}${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_${component}_PACKAGE_SECTION libs)
endforeach()
set(CPACK_DEBIAN_LIBTOVRIN-AGENT2_DESCRIPTION "calculation client agent library of the Tovrin console
The agent makes a program a calculation client of a Tovrin cluster: it leaves
the presence file in the share directory, answers the console's requests with
the description the program keeps current, and hands the program the
console's Restart and Shut_Down commands.")
set(CPACK_DEBIAN_LIBTOVRIN-DOCIO2_DESCRIPTION "structured document library of the Tovrin console
Documents of typed, named items in nested sections, read and written in a
binary, a text (UTF-16LE) and an XML form through one reader and one writer
interface, the form chosen by the file's name.")

set(CPACK_DEBIAN_LIBTOVRIN-DEV_PACKAGE_NAME libtovrin-dev)
set(CPACK_DEBIAN_LIBTOVRIN-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBTOVRIN-DEV_DESCRIPTION "development files of the Tovrin console's libraries
Headers of the calculation client's agent and of the structured document
library, with the pkg-config files tovrin-agent and tovrin-docio and the
CMake package: find_package(Tovrin COMPONENTS agent docio).")
set(CPACK_DEBIAN_LIBTOVRIN-DEV_PACKAGE_DEPENDS
    "libtovrin-agent2 (= ${PROJECT_VERSION}-${TOVRIN_DEBIAN_REVISION}), libtovrin-docio2 (= ${PROJECT_VERSION}-${TOVRIN_DEBIAN_REVISION}), qt6-base-dev")

include(CPack)
