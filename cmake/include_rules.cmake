# The include rules between the folders: which folder may include which, checked at configure
# time over every source (tabulon_check_includes, called at the end of the top CMakeLists.txt).
# The tree checked is TABULON_INCLUDE_ROOT, the source tree unless set (the rules' own test runs
# them over small fixture trees).
if(NOT DEFINED TABULON_INCLUDE_ROOT)
  set(TABULON_INCLUDE_ROOT ${CMAKE_SOURCE_DIR})
endif()

# tabulon_folder_links(FOLDER [FOLDERS...]): records which folders FOLDER links, for the include
# check. A library made by hand (not by tabulon_folder_library) records its own.
function(tabulon_folder_links folder)
  set(present)
  foreach(dep IN LISTS ARGN)
    if(EXISTS ${TABULON_INCLUDE_ROOT}/${dep}/CMakeLists.txt)
      list(APPEND present ${dep})
    endif()
  endforeach()
  string(REPLACE "/" "_" key ${folder})
  set_property(GLOBAL APPEND PROPERTY TABULON_FOLDER_PATHS ${folder})
  set_property(GLOBAL PROPERTY TABULON_FOLDER_DEPS_${key} ${present})
endfunction()

# The door into the engine: the only engine headers a folder outside engine/ includes. Anything
# else of the engine (its model, tables, operations, state) is reached through these. The planning
# of engine/planning/ and the window's typed layer of engine/typed/ stand above the door (they ask
# only through it), so their headers are doors too.
set(TABULON_ENGINE_DOOR engine/interface/interface.h engine/interface/engine_start.h
    engine/interface/interface_handles.h engine/common/codes.h engine/common/hooks.h engine/common/types.h
    engine/planning/placement.h engine/typed/typed_engine.h
    engine/typed/partition_properties.h engine/typed/operation_steps.h engine/typed/open_operation.h
    engine/typed/pending_list.h
    engine/typed/program_facts.h
    engine/typed/commands.h)
# The folders whose code is the system's side: the platform (its seams' bodies and the Linux
# device layer), the file layer's bodies (app/files/) and the framebuffer console (framebuffer/).
set(TABULON_SYSTEM_FOLDERS "^(platform|app/files|framebuffer)(/|$)")
# The system headers that are POSIX's or Linux's, not the C or C++ library's: only the system
# folders include them; every other folder reaches the system through the seams of platform/os/.
set(TABULON_POSIX_HEADERS "(unistd|fcntl|dirent|spawn|poll|termios|pwd|grp|pthread|sched|semaphore|dlfcn|netdb|syslog|glob|fnmatch|libgen|utime|strings|sys/[^>]+|linux/[^>]+|asm/[^>]+|netinet/[^>]+|arpa/[^>]+)\\.h")
# The machine's disks and kernel as platform/linux/ reads them, and the raw-disk library
# (platform/glacis*.h): only engine/, platform/ and the file layer's bodies (app/files/, which asks
# the device layer what kind of drive a file lies on) include them; every other folder asks
# the engine (engine/interface/interface.h) or the seams of platform/os/.
set(TABULON_DISK_HEADERS "^(platform/linux/|platform/glacis[^/]*\\.h$)")
set(TABULON_DISK_FOLDERS "^(engine|platform|app/files)(/|$)")
# The window's code (its views, controls, frame and theme among it) and the dialogs: they reach
# the engine only through its typed layer (engine/typed/), never through the numbered interface
# of engine/interface/.
set(TABULON_TYPED_ONLY "^(gui|dialogs)/")
# An include line, indented or not, with spaces after the # or not (as inside an #if).
set(TABULON_INCLUDE_LINE "^[ \t]*#[ \t]*include[ \t]*")

# tabulon_check_includes(): each folder's sources include headers only of itself and of the folders
# it links, directly or through them. The programs and tests link every library, so an include that
# reaches up a folder would link all the same and bring a cycle back unseen; it stops the
# configuration instead. Outside engine/, an engine header must be one of the door's; outside the
# system folders, a POSIX or Linux system header stops it too; outside engine/, platform/ and
# app/files/, so does a header of platform/linux/ or of the raw-disk library.
function(tabulon_check_includes)
  get_property(folders GLOBAL PROPERTY TABULON_FOLDER_PATHS)
  foreach(folder IN LISTS folders)
    # The folders it links, directly or through others; itself among them is a cycle of links.
    set(allowed)
    set(todo ${folder})
    while(todo)
      list(POP_FRONT todo current)
      string(REPLACE "/" "_" key ${current})
      get_property(deps GLOBAL PROPERTY TABULON_FOLDER_DEPS_${key})
      foreach(dep IN LISTS deps)
        if(dep STREQUAL folder)
          message(FATAL_ERROR "${folder}/ links itself through ${current}/; links run one way")
        endif()
        if(NOT dep IN_LIST allowed)
          list(APPEND allowed ${dep})
          list(APPEND todo ${dep})
        endif()
      endforeach()
    endwhile()
    list(APPEND allowed ${folder})
    file(GLOB_RECURSE files ${TABULON_INCLUDE_ROOT}/${folder}/*.cpp ${TABULON_INCLUDE_ROOT}/${folder}/*.h)
    foreach(file IN LISTS files)
      file(RELATIVE_PATH relative ${TABULON_INCLUDE_ROOT} ${file})
      # A nested folder with a library of its own is checked as itself.
      set(nested FALSE)
      foreach(other IN LISTS folders)
        if(NOT other STREQUAL folder AND relative MATCHES "^${other}/" AND other MATCHES "^${folder}/")
          set(nested TRUE)
        endif()
      endforeach()
      if(nested)
        continue()
      endif()
      if(NOT folder MATCHES "${TABULON_SYSTEM_FOLDERS}")
        file(STRINGS ${file} system_includes REGEX "${TABULON_INCLUDE_LINE}<${TABULON_POSIX_HEADERS}>")
        foreach(line IN LISTS system_includes)
          string(REGEX REPLACE "^[^<]*<([^>]+)>.*" "\\1" header "${line}")
          message(FATAL_ERROR "${relative} includes the system header <${header}>; outside platform/, app/files/ "
                              "and framebuffer/ the system is reached through the seams of platform/os/")
        endforeach()
      endif()
      file(STRINGS ${file} includes REGEX "${TABULON_INCLUDE_LINE}\"[^\"]+/")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" path "${line}")
        if(NOT folder MATCHES "^engine(/|$)" AND path MATCHES "^engine/" AND NOT path IN_LIST TABULON_ENGINE_DOOR)
          message(FATAL_ERROR "${relative} includes ${path}, which lies behind the engine's door; outside "
                              "engine/ only these are included: ${TABULON_ENGINE_DOOR}")
        endif()
        if(relative MATCHES "${TABULON_TYPED_ONLY}" AND path MATCHES "^engine/interface/")
          message(FATAL_ERROR "${relative} includes ${path}, the engine's numbered interface; the window "
                              "and its dialogs ask the engine through its typed layer (engine/typed/)")
        endif()
        if(NOT folder MATCHES "${TABULON_DISK_FOLDERS}" AND path MATCHES "${TABULON_DISK_HEADERS}")
          message(FATAL_ERROR "${relative} includes ${path}, which reads disks or the kernel itself; outside "
                              "engine/, platform/ and app/files/ these are reached through the engine "
                              "(engine/interface/interface.h) or the seams of platform/os/")
        endif()
        # The folder of the included header: the longest folder its path begins with.
        set(owner "")
        foreach(other IN LISTS folders)
          string(LENGTH "${other}" other_length)
          string(LENGTH "${owner}" owner_length)
          if(path MATCHES "^${other}/" AND other_length GREATER owner_length)
            set(owner ${other})
          endif()
        endforeach()
        if(owner AND NOT owner IN_LIST allowed)
          message(FATAL_ERROR "${relative} includes ${path}, but ${folder}/ does not link ${owner}/; "
                              "links and includes run one way")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
