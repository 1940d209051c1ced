# tabulon_check_catalog_numbers(FILE...): the code names the catalog's texts (MSG_<name>, made by
# tools/msgc from the name column of resources/messages.tsv); a number written in their place stops
# the configuration. Refused, in each file given:
#   - a catalog lookup (messageText, messageText8, messageTable, catalogFX, and the program's
#     formatted, formatEntry, choice and confirm, which take a text's number first) whose first
#     argument, or a branch of a conditional in it, is a number: messageText(323),
#     messageText(a ? 1263 : 1232), formatted(1650, {shown});
#   - a constant set to a number and given to such a lookup: enum { kTitle = 323 }, then
#     messageText(kTitle).
# Subscripts are left out of the argument: kLabels[i > 2 ? 0 : i] picks from a table.
#
# Run as a script on chosen files (the check's own test does):
#   cmake -DTABULON_CHECK_FILES="a.cpp;b.h" -P tools/catalog_numbers.cmake
set(TABULON_CATALOG_LOOKUPS "(messageText8|messageText|messageTable|catalogFX|formatted|formatEntry|choice|confirm)")

function(tabulon_check_catalog_numbers)
  set(space "[ \t\r\n]*")
  foreach(file IN LISTS ARGN)
    file(READ ${file} text)
    # The text as one string: a list separator inside it would split what is matched below.
    string(REPLACE ";" "," text "${text}")
    string(REGEX MATCHALL "(^|[^A-Za-z0-9_])${TABULON_CATALOG_LOOKUPS}\\(([^()]|\\([^()]*\\))*\\)" calls "${text}")
    set(names "")
    foreach(call IN LISTS calls)
      string(REGEX REPLACE "^[^A-Za-z0-9_]" "" shown "${call}")
      # The first argument, without the calls, subscripts and lists inside it.
      string(REGEX REPLACE "^[A-Za-z0-9_]+\\((.*)\\)$" "\\1" bare "${shown}")
      string(REGEX REPLACE "\\([^()]*\\)" "" bare "${bare}")
      string(REGEX REPLACE "\\[[^]]*\\]" "" bare "${bare}")
      string(REGEX REPLACE "{[^{}]*}" "" bare "${bare}")
      string(REGEX REPLACE ",.*" "" bare "${bare}")
      if(bare MATCHES "(^|[?:])${space}[0-9]+${space}([?:]|$)")
        message(FATAL_ERROR "${file}: ${shown} asks for a catalog text by number; name it (MSG_<name>, "
                            "the name column of resources/messages.tsv)")
      endif()
      # The values the lookup may take: the branches of a conditional, not its condition.
      string(REGEX REPLACE "^[^?]*\\?" "" values "${bare}")
      string(REGEX MATCHALL "k[A-Za-z0-9_]+" used "${values}")
      list(APPEND names ${used})
    endforeach()
    list(REMOVE_DUPLICATES names)
    foreach(name IN LISTS names)
      if(text MATCHES "(^|[^A-Za-z0-9_])${name}${space}=${space}[0-9]+")
        message(FATAL_ERROR "${file}: ${name} holds a catalog number, and a catalog lookup takes it; use "
                            "the text's name (MSG_<name>, the name column of resources/messages.tsv)")
      endif()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tabulon_check_catalog_numbers(${TABULON_CHECK_FILES})
endif()
