# Run by cpack before and after it builds the .deb, so that a package
# cannot come out wrong quietly. Before: CPackDeb finds its dependencies
# with dpkg-shlibdeps, which needs `file`; without either it would go on
# with "Using only user-provided dependencies". After: the package's
# Depends must name the libraries the program links.
if(NOT CPACK_PACKAGE_FILES)
  foreach(tool file dpkg-shlibdeps)
    find_program(found_${tool} ${tool})
    if(NOT found_${tool})
      message(FATAL_ERROR "cpack needs `${tool}` to work out the package's dependencies: "
                          "apt-get install file dpkg-dev (or run ./scripts/package)")
    endif()
  endforeach()
  return()
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb --field ${deb} Depends OUTPUT_VARIABLE depends
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT depends MATCHES "libqt6widgets6")
    file(REMOVE ${deb})
    message(FATAL_ERROR "${deb}: Depends is '${depends}', without the toolkit's libraries; "
                        "the package was removed")
  endif()
endforeach()
