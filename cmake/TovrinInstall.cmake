# Installing the programs, the libraries for other projects and the files around them, by
# component: each component is one Debian package (cmake/TovrinPackaging.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The Debian packages, and the packaging's own revision after the upstream version (2.0-1).
set(TOVRIN_PACKAGES tovrin tovrin-client libtovrin-agent${PROJECT_VERSION_MAJOR}
    libtovrin-docio${PROJECT_VERSION_MAJOR} libtovrin-dev)
set(TOVRIN_DEBIAN_REVISION 1)

# The one version of every program and man page: project(VERSION).
add_library(tovrin_version INTERFACE)
target_compile_definitions(tovrin_version INTERFACE TOVRIN_VERSION="${PROJECT_VERSION}")

# tovrin_install_program(<target> [COMPONENT <package>]): installs a program into bin/ as part of
# <package> (default: tovrin). Its man page man/<program>.1.scd goes into the same package.
function(tovrin_install_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "")
  if(NOT arg_COMPONENT)
    set(arg_COMPONENT tovrin)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${arg_COMPONENT})
  get_target_property(program ${target} OUTPUT_NAME)
  if(NOT program)
    set(program ${target})
  endif()
  set_property(GLOBAL PROPERTY TOVRIN_COMPONENT_OF_${program} ${arg_COMPONENT})
  set_property(GLOBAL APPEND PROPERTY TOVRIN_INSTALLED_PROGRAMS ${program}:${arg_COMPONENT})
endfunction()

# tovrin_shared_library(<library> DESCRIPTION <text> HEADERS <header>... PC_REQUIRES <module>...):
# the shared
# library libtovrin-<library>.so.<major> for other programs, made of the static library
# <library> and the project libraries below it that it needs. Built with hidden symbols, it
# exports what the headers mark TOVRIN_API; only HEADERS (paths in the tree, the API and what it
# includes) are installed, under include/tovrin/. The library goes into the package
# libtovrin-<library><major>, its link, headers, pkg-config file tovrin-<library>.pc (requiring
# PC_REQUIRES) and CMake target Tovrin::<library> into libtovrin-dev.
function(tovrin_shared_library library)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "HEADERS;PC_REQUIRES")
  # The instrumented builds' objects need their sanitizers' run-time in every program.
  if(TOVRIN_SANITIZE OR TOVRIN_FUZZ)
    return()
  endif()
  set(target tovrin_${library}_shared)
  set(major ${PROJECT_VERSION_MAJOR})
  add_library(${target} SHARED $<TARGET_OBJECTS:${library}>)
  get_target_property(below ${library} LINK_LIBRARIES)
  target_link_libraries(${target} PRIVATE ${below})
  target_link_libraries(${target} PUBLIC Qt6::Core)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_include_directories(${target} INTERFACE
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tovrin>
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # Nothing left undefined; of the C++ library's templates it instantiates, nothing exported.
  set(map ${PROJECT_SOURCE_DIR}/cmake/TovrinExports.map)
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--as-needed
                      -Wl,--version-script=${map})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME tovrin-${library} EXPORT_NAME ${library}
                                             VERSION ${PROJECT_VERSION} SOVERSION ${major})
  install(TARGETS ${target} EXPORT TovrinTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libtovrin-${library}${major}
                  NAMELINK_COMPONENT libtovrin-dev)
  foreach(header IN LISTS arg_HEADERS)
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${header}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tovrin/${folder} COMPONENT libtovrin-dev)
  endforeach()
  list(JOIN arg_PC_REQUIRES " " TOVRIN_PC_REQUIRES)
  set(TOVRIN_PC_NAME tovrin-${library})
  set(TOVRIN_PC_LIBRARY tovrin-${library})
  set(TOVRIN_PC_DESCRIPTION ${arg_DESCRIPTION})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/tovrin.pc.in
                 ${PROJECT_BINARY_DIR}/package/tovrin-${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/tovrin-${library}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT libtovrin-dev)
  set_property(GLOBAL APPEND PROPERTY TOVRIN_SHARED_LIBRARIES ${library})
endfunction()

# Everything that needs every program and library defined: called once, after the folders.
function(tovrin_install_files)
  # Package configuration: find_package(Tovrin REQUIRED COMPONENTS agent docio).
  get_property(libraries GLOBAL PROPERTY TOVRIN_SHARED_LIBRARIES)
  list(JOIN libraries " " TOVRIN_COMPONENTS)
  # None in the instrumented builds (tovrin_shared_library), which install nothing for others.
  if(libraries)
    set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tovrin)
    configure_package_config_file(cmake/TovrinConfig.cmake.in
                                  ${PROJECT_BINARY_DIR}/package/TovrinConfig.cmake
                                  INSTALL_DESTINATION ${package_dir})
    write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TovrinConfigVersion.cmake
                                     COMPATIBILITY SameMajorVersion)
    install(EXPORT TovrinTargets NAMESPACE Tovrin:: DESTINATION ${package_dir}
            COMPONENT libtovrin-dev)
    install(FILES ${PROJECT_BINARY_DIR}/package/TovrinConfig.cmake
                  ${PROJECT_BINARY_DIR}/package/TovrinConfigVersion.cmake
            DESTINATION ${package_dir} COMPONENT libtovrin-dev)
  endif()

  # Man pages: every man/<program>.<section>.scd, in its program's package.
  find_program(TOVRIN_SCDOC scdoc REQUIRED)
  file(GLOB pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.scd)
  set(outputs)
  foreach(page IN LISTS pages)
    get_filename_component(name ${page} NAME_WLE)     # Tovrin.1
    get_filename_component(program ${name} NAME_WLE)  # Tovrin
    string(REGEX REPLACE "^.*\\." "" section ${name})
    set(source ${PROJECT_BINARY_DIR}/man/${name}.scd)
    set(output ${PROJECT_BINARY_DIR}/man/${name})
    configure_file(${page} ${source} @ONLY)
    # The plain page for man -l in the build, the compressed one for the packages.
    add_custom_command(OUTPUT ${output} ${output}.gz
                       COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${TOVRIN_SCDOC} ${source} ${output}
                       COMMAND gzip -9nkf ${output}
                       DEPENDS ${source} VERBATIM COMMENT "Man page ${name}")
    list(APPEND outputs ${output})
    get_property(component GLOBAL PROPERTY TOVRIN_COMPONENT_OF_${program})
    if(NOT component)
      set(component tovrin)
    endif()
    install(FILES ${output}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT ${component})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${outputs})

  # Every package's copyright and changelog, as Debian's policy places them.
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
  set(PACKAGE tovrin)
  set(VERSION ${PROJECT_VERSION}-${TOVRIN_DEBIAN_REVISION})
  configure_file(packaging/debian/changelog.in ${changelog} @ONLY)
  add_custom_command(OUTPUT ${changelog}.gz COMMAND gzip -9nkf ${changelog}
                     DEPENDS ${changelog} VERBATIM COMMENT "changelog.Debian.gz")
  add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
  foreach(package IN LISTS TOVRIN_PACKAGES)
    install(FILES packaging/debian/copyright ${changelog}.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
  endforeach()

  # The console in the desktop menu.
  install(FILES packaging/tovrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT tovrin)
  install(FILES packaging/tovrin.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          COMPONENT tovrin)
  # The shipped alert rules, for the administrator to edit (the same rules are built in).
  install(FILES packaging/alerts.conf DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tovrin
          COMPONENT tovrin)

  # The client as a service. The environment file lies in /etc whatever the prefix (with the
  # prefix /usr, sysconfdir is /etc).
  configure_file(packaging/tovrin-client.service.in
                 ${PROJECT_BINARY_DIR}/packaging/tovrin-client.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/tovrin-client.service
          DESTINATION lib/systemd/system COMPONENT tovrin-client)
  install(FILES packaging/tovrin-client.default DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default
          RENAME tovrin-client COMPONENT tovrin-client)

  # The roster as a service, in the console's package.
  configure_file(packaging/tovrin-serve.service.in
                 ${PROJECT_BINARY_DIR}/packaging/tovrin-serve.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/tovrin-serve.service
          DESTINATION lib/systemd/system COMPONENT tovrin)
  install(FILES packaging/tovrin-serve.default DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/default
          RENAME tovrin-serve COMPONENT tovrin)

  # The installed tree and the packages, checked as an administrator meets them; not in the
  # instrumented builds, whose libraries an ordinary program cannot link.
  if(TOVRIN_SANITIZE OR TOVRIN_FUZZ)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY TOVRIN_INSTALLED_PROGRAMS)
  list(JOIN programs " " programs)
  # The example client, built against the installed copy, meets the real console there.
  add_test(NAME install_and_packages
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/check-install.sh ${PROJECT_SOURCE_DIR}
                   ${PROJECT_BINARY_DIR} ${PROJECT_VERSION}
                   ${PROJECT_VERSION}-${TOVRIN_DEBIAN_REVISION} ${CMAKE_INSTALL_PREFIX}
                   ${CMAKE_INSTALL_FULL_SYSCONFDIR} ${CMAKE_INSTALL_FULL_LIBDIR} ${programs}
                   $<TARGET_FILE:example_client_test>)
  set_tests_properties(install_and_packages PROPERTIES TIMEOUT 600)
endfunction()
