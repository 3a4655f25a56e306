# Fails when a source file includes a header of a library above its own, or
# when a file of a headless layer includes a Qt header (<Q...>).
# A file's layer is its top folder (or tests/, fuzz/, bench/ + folder); a
# folder's "ui" subfolder belongs to its library, and may use Qt (it is a
# *_ui target of its own). Run: cmake -DROOT=dir -P this.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/MrlSubsystem.cmake)
set(failures 0)
foreach(layer ${MRL_LAYERS})
  list(FIND MRL_LAYERS ${layer} own)
  file(GLOB_RECURSE files
    ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp
    ${ROOT}/tests/${layer}/*.h ${ROOT}/tests/${layer}/*.cpp
    ${ROOT}/fuzz/${layer}/*.cpp ${ROOT}/bench/${layer}/*.cpp)
  list(FIND MRL_LAYERS _ui ui_layer)
  foreach(file ${files})
    # A ui subfolder's forms sit in the "_ui" layer: they may use the widget kit.
    set(own_here ${own})
    if(file MATCHES "/${layer}/ui/")
      set(own_here ${ui_layer})
    endif()
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z_]+)/.*" "\\1" top "${line}")
      list(FIND MRL_LAYERS "${top}" other)
      if(other GREATER own_here)
        file(RELATIVE_PATH rel ${ROOT} ${file})
        message("${rel}: ${layer} may not include ${top}/ (${line})")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
    if(layer IN_LIST MRL_HEADLESS_LAYERS AND NOT file MATCHES "/${layer}/ui/")
      file(STRINGS ${file} qt_lines REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
      foreach(line ${qt_lines})
        file(RELATIVE_PATH rel ${ROOT} ${file})
        message("${rel}: the headless ${layer} may not include Qt (${line})")
        math(EXPR failures "${failures} + 1")
      endforeach()
    endif()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) reach a library above their own or Qt from a headless one")
endif()
