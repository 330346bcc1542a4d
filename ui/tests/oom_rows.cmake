# Run by ctest as it starts: one entry per row of oom_test, as the binary
# lists them (OOM_TEST is its path), so that the rows run side by side,
# each on an X server of its own (ON_XVFB, the command that starts one).
if(NOT EXISTS "${OOM_TEST}")
  add_test(oom_test_NOT_BUILT "${OOM_TEST}")
  return()
endif()
execute_process(COMMAND "${OOM_TEST}" -datatags OUTPUT_VARIABLE rows RESULT_VARIABLE rc
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  add_test(oom_test_CANNOT_LIST_ROWS "${OOM_TEST}" -datatags)
  return()
endif()
string(REPLACE "\n" ";" rows "${rows}")
foreach(row IN LISTS rows)
  # "OomTest Function data tag"
  if(NOT row MATCHES "^[A-Za-z_]+ ([A-Za-z_]+) (.+)$")
    continue()
  endif()
  set(function "${CMAKE_MATCH_1}")
  set(tag "${CMAKE_MATCH_2}")
  string(REPLACE " " "_" name "oom_test.${tag}")
  add_test("${name}" ${ON_XVFB} "${OOM_TEST}" "${function}:${tag}")
  # Inline: a list variable would split the environment's own list.
  set_tests_properties("${name}" PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_FONT_DPI=96" TIMEOUT 600)
  # The rows of 3 GiB and more take turns, so that the oom rows at once
  # stay under 12 GiB of a shared machine (one large child, and the 1 GiB
  # and smaller ones beside it).
  if(tag MATCHES " (3072|4096) MiB$")
    set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK oom_test_large)
  endif()
endforeach()
