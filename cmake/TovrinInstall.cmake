# Installing the programs, the libraries for other projects and the files around them, by
# component: each component is one Debian package (cmake/TovrinPackaging.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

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

# tovrin_export_library(<target> [DEPENDENCY <line>...] [PKG_CONFIG <prefix> <module>]): installs
# a static library of the tree for other projects (package libtovrin-dev): its headers into
# include/tovrin/<folder>/, the archive into lib/ as libtovrin_<target>.a, the target as
# Tovrin::<target>. Built as position-independent code, so that it also links into shared
# libraries. What the library links from outside the tree is found by the package configuration
# when a project asks for the library or one above it: each DEPENDENCY is a line run for it
# (find_dependency(...)); PKG_CONFIG finds a package without CMake files through pkg-config as
# the target PkgConfig::<prefix>, as the tree does.
function(tovrin_export_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDENCY;PKG_CONFIG")
  get_target_property(source_dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${source_dir})
  file(GLOB headers CONFIGURE_DEPENDS ${source_dir}/*.h)
  list(FILTER headers EXCLUDE REGEX "_testutil\\.h$")
  # libtovrin_docio.a: the folders' names alone are too common for the system's library folder.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
                                             OUTPUT_NAME tovrin_${target})
  # <tovrin/agent/ClientAgent.h> for the user; "net/ServerUDP.h" as the headers include each
  # other.
  target_include_directories(${target} INTERFACE
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tovrin>)
  install(TARGETS ${target} EXPORT TovrinTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libtovrin-dev)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tovrin/${folder}
          COMPONENT libtovrin-dev)
  set(lines ${arg_DEPENDENCY})
  if(arg_PKG_CONFIG)
    list(GET arg_PKG_CONFIG 0 prefix)
    list(GET arg_PKG_CONFIG 1 module)
    list(APPEND lines
         "find_dependency(PkgConfig)"
         "pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})"
         "if(NOT ${prefix}_FOUND)"
         "  set(Tovrin_NOT_FOUND_MESSAGE \"Tovrin::${target} needs ${module}, which pkg-config does not find\")"
         "  set(Tovrin_FOUND FALSE)"
         "  return()"
         "endif()")
  endif()
  set_property(GLOBAL PROPERTY TOVRIN_DEPENDENCIES_OF_${target} ${lines})
  set_property(GLOBAL APPEND PROPERTY TOVRIN_EXPORTED_LIBRARIES ${target}:${folder})
endfunction()

# Everything that needs every program and library defined: called once, after the folders.
function(tovrin_install_files)
  # Package configuration: find_package(Tovrin REQUIRED COMPONENTS docio ...).
  # Per library a macro that finds what it links from outside (a macro, so that a failed
  # find_dependency returns from the package configuration).
  get_property(libraries GLOBAL PROPERTY TOVRIN_EXPORTED_LIBRARIES)
  set(TOVRIN_PACKAGE_DEPENDENCIES)
  set(TOVRIN_COMPONENTS)
  foreach(entry IN LISTS libraries)
    string(REGEX REPLACE ":.*" "" library ${entry})
    list(APPEND TOVRIN_COMPONENTS ${library})
    get_property(lines GLOBAL PROPERTY TOVRIN_DEPENDENCIES_OF_${library})
    if(lines)
      list(JOIN lines "\n  " body)
      string(APPEND TOVRIN_PACKAGE_DEPENDENCIES
             "macro(_tovrin_find_dependencies_of_${library})\n  ${body}\nendmacro()\n")
    endif()
  endforeach()
  list(JOIN TOVRIN_COMPONENTS " " TOVRIN_COMPONENTS)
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
    add_custom_command(OUTPUT ${output}
                       COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${TOVRIN_SCDOC} ${source} ${output}
                       DEPENDS ${source} VERBATIM COMMENT "Man page ${name}")
    list(APPEND outputs ${output})
    get_property(component GLOBAL PROPERTY TOVRIN_COMPONENT_OF_${program})
    if(NOT component)
      set(component tovrin)
    endif()
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
            COMPONENT ${component})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${outputs})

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

  # The installed tree and the packages, checked as an administrator meets them; not in the
  # instrumented builds, whose libraries an ordinary program cannot link.
  if(TOVRIN_SANITIZE OR TOVRIN_FUZZ)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY TOVRIN_INSTALLED_PROGRAMS)
  list(JOIN programs " " programs)
  list(JOIN libraries " " libraries)
  # The example client, built against the installed copy, meets the real console there.
  add_test(NAME install_and_packages
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/install/check-install.sh ${PROJECT_SOURCE_DIR}
                   ${PROJECT_BINARY_DIR} ${PROJECT_VERSION} ${CMAKE_INSTALL_PREFIX}
                   ${CMAKE_INSTALL_FULL_SYSCONFDIR} ${CMAKE_INSTALL_FULL_LIBDIR} ${programs}
                   ${libraries} $<TARGET_FILE:example_client_test>)
  set_tests_properties(install_and_packages PROPERTIES TIMEOUT 600)
endfunction()
