# Each part of the tree keeps its tests, benchmarks and fuzz targets in
# folders of those names; the switches say which of them are built.
function(lettermill_add_checks)
  foreach(pair IN ITEMS "tests;LETTERMILL_TESTS" "bench;LETTERMILL_BENCHMARKS" "fuzz;LETTERMILL_FUZZ")
    list(GET pair 0 folder)
    list(GET pair 1 switch)
    if(${switch} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()
