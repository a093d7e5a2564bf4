# Run by cpack after the packages are built (CPACK_POST_BUILD_SCRIPTS), for what CPack 3.25
# leaves short of Debian's policy:
#   - a package shipping a shared library gets CPack's postinst and postrm, which only call
#     ldconfig: they give way to the ldconfig trigger;
#   - a -dbgsym package lacks the link to its package's copyright and changelog, and lists its
#     files in md5sums by the staging folder's absolute paths.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.d?deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(rewrite FALSE)
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(STRINGS ${tree}/DEBIAN/${script} lines REGEX "[a-z]")
      list(FILTER lines EXCLUDE REGEX "^#!|^set -e$|^if .*; then$|^[ \t]*ldconfig$|^fi$")
      if(NOT lines)
        file(REMOVE ${tree}/DEBIAN/${script})
        file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
        set(rewrite TRUE)
      endif()
    endif()
  endforeach()
  if(deb MATCHES "\\.ddeb$")
    file(STRINGS ${tree}/DEBIAN/control package REGEX "^Package: ")
    string(REPLACE "Package: " "" package "${package}")
    # As Debian's own debug packages have it: the documents of the package it depends on.
    string(REGEX REPLACE "-dbgsym$" "" of "${package}")
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${of} ${tree}/usr/share/doc/${package} SYMBOLIC)
    execute_process(COMMAND sh -c "find usr -type f | LC_ALL=C sort | xargs md5sum > DEBIAN/md5sums"
                    WORKING_DIRECTORY ${tree} COMMAND_ERROR_IS_FATAL ANY)
    set(rewrite TRUE)
  endif()
  if(rewrite)
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${deb}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
