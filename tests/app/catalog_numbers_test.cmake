# The refusal of catalog numbers (tools/catalog_numbers.cmake) on small fixtures: each case is run
# as the configuration runs the check, and must be refused with its reason, or pass.
set(fixtures ${CMAKE_CURRENT_LIST_DIR}/catalog_numbers)
set(cases
    "literal_call.txt|messageText\\(323\\) asks for a catalog text by number"
    "literal_branch.txt|asks for a catalog text by number"
    "literal_other_lookup.txt|catalogFX\\(.*976\\) asks for a catalog text by number"
    "literal_pattern.txt|formatted\\(1650, {shown}\\) asks for a catalog text by number"
    "row_enum.txt|kFileSystemCaption holds a catalog number"
    "row_constant.txt|kRedoCount holds a catalog number"
    "named.txt|")
foreach(entry IN LISTS cases)
  string(REGEX REPLACE "\\|.*" "" fixture "${entry}")
  string(REGEX REPLACE "^[^|]*\\|" "" expected "${entry}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DTABULON_CHECK_FILES=${fixtures}/${fixture} -P ${CHECK_SCRIPT}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake folds a long message over lines.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${err}")
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${fixture}: refused, but it names its texts:\n${err}")
    endif()
  elseif(rc EQUAL 0)
    message(FATAL_ERROR "${fixture}: passed, but it asks for a catalog text by number")
  elseif(NOT flat MATCHES "${expected}")
    message(FATAL_ERROR "${fixture}: refused for another reason than ${expected}:\n${err}")
  endif()
  message(STATUS "${fixture}: as expected")
endforeach()
