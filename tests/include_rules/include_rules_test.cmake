cmake_minimum_required(VERSION 3.25)
# The include rules (cmake/include_rules.cmake) over small fixture trees: each case writes one
# source that breaks a rule, or none, into a tree whose folders link as the program's do, runs the
# rules over it as the configuration does, and expects the refusal to name that source and why.
#   cmake -DCASE=name -DRULES=include_rules.cmake -DWORK=folder -P include_rules_test.cmake
set(runner ${CMAKE_CURRENT_LIST_DIR}/run_include_rules.cmake)

# A source of each folder that keeps every rule: what the allowed case checks alone, and what
# every refusal case has beside its one fault.
set(kept_files
    "platform/os/devices.cpp=#include \"platform/linux/scan.h\"\n"
    "platform/disks.cpp=#include \"platform/glacis.h\"\n#include \"platform/linux/holders.h\"\n"
    "engine/model/disk.cpp=#include \"platform/glacis.h\"\n"
    "app/files/volume.cpp=#include \"platform/linux/scan.h\"\n"
    "gui/window.cpp=#include \"engine/typed/typed_engine.h\"\n#include \"platform/os/devices.h\"\n"
    "dialogs/lock.cpp=#  include \"engine/common/hooks.h\"\n"
    "dialogs/wizard.cpp=#include \"engine/planning/placement.h\"\n#include \"engine/typed/typed_engine.h\"\n"
    "app/files/posix_file.cpp=#include <unistd.h>\n"
    "framebuffer/graphics/display.cpp=#include <sys/ioctl.h>\n")

# name | source | its text | what the refusal must say
set(cases
    "dialog_reads_proc|dialogs/lock_dialog.cpp|#include \"platform/linux/holders.h\"\n|reads disks or the kernel itself"
    "window_scans_disks|program/browser_commands.cpp|#include \"platform/linux/scan.h\"\n|reads disks or the kernel itself"
    "program_uses_raw_disk_library|program/sectro_app.cpp|#include \"platform/glacis.h\"\n|reads disks or the kernel itself"
    "gui_uses_raw_disk_state|gui/frame/main_window.cpp|#include \"platform/glacis_state.h\"\n|reads disks or the kernel itself"
    "indented_inside_if|gui/scan.cpp|#if defined(__linux__)\n#  include \"platform/linux/scan.h\"\n#endif\n|reads disks or the kernel itself"
    "indented_engine_internal|dialogs/pending.cpp|#ifdef PENDING\n  #  include \"engine/model/disk.h\"\n#endif\n|behind the engine's door"
    "indented_link_upwards|app/settings.cpp|#if 1\n# include \"gui/window.h\"\n#endif\n|does not link gui/"
    "typed_layer_internal|gui/view.cpp|#include \"engine/typed/walk.h\"\n|behind the engine's door"
    "services_reach_engine|app/settings.cpp|#include \"engine/interface/interface.h\"\n|does not link engine/"
    "services_use_posix|app/registry.cpp|#include <unistd.h>\n|system header"
    "console_reads_disks|framebuffer/graphics/display.cpp|#include \"platform/linux/scan.h\"\n|reads disks or the kernel itself"
    "dialog_uses_numbered_door|dialogs/resize.cpp|#include \"engine/interface/interface.h\"\n|through its typed layer"
    "view_uses_numbered_door|gui/views/graph.cpp|#  include \"engine/interface/interface_handles.h\"\n|through its typed layer"
    "window_text_uses_numbered_door|gui/display_text.cpp|#include \"engine/interface/interface.h\"\n|through its typed layer"
    "kept|||")

set(found FALSE)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(LENGTH fields count)
  list(GET fields 0 name)
  if(NOT name STREQUAL CASE)
    continue()
  endif()
  set(found TRUE)
  set(source "")
  set(text "")
  set(reason "")
  if(count GREATER 3)
    list(GET fields 1 source)
    list(GET fields 2 text)
    list(GET fields 3 reason)
  endif()
  set(root ${WORK}/${name})
  file(REMOVE_RECURSE ${root})
  foreach(folder library platform/linux platform/os platform generic engine app gui dialogs app/files program
                 framebuffer/graphics)
    file(WRITE ${root}/${folder}/CMakeLists.txt "")
  endforeach()
  foreach(kept IN LISTS kept_files)
    string(FIND "${kept}" "=" at)
    string(SUBSTRING "${kept}" 0 ${at} path)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${kept}" ${at} -1 content)
    string(REPLACE "\\n" "\n" content "${content}")
    file(WRITE ${root}/${path} "${content}")
  endforeach()
  if(source)
    string(REPLACE "\\n" "\n" text "${text}")
    file(WRITE ${root}/${source} "${text}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -DRULES=${RULES} -P ${runner}
                  WORKING_DIRECTORY ${root} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake folds a long message over lines: the words are compared, not the lines.
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${err}")
  if(NOT source)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "a tree that keeps the rules was refused:\n${err}")
    endif()
  elseif(result EQUAL 0)
    message(FATAL_ERROR "${source} was let through: \"${text}\"")
  elseif(NOT said MATCHES "${source} includes" OR NOT said MATCHES "${reason}")
    message(FATAL_ERROR "${source} was refused, but not for \"${reason}\":\n${err}")
  endif()
endforeach()
if(NOT found)
  message(FATAL_ERROR "no case ${CASE}")
endif()
