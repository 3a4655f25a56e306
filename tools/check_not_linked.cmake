# Fails when a program stands on a library it must not: when the library is
# among the targets the program links (LINKED, the link closure CMake saw), or
# when the program holds code of the library's archive (one of its global,
# non-inline functions), however it came in.
# Run: cmake -DPROGRAM=file -DARCHIVE=lib.a -DFORBIDDEN=name [-DLINKED=list] -P this.
cmake_minimum_required(VERSION 3.25)
if(FORBIDDEN IN_LIST LINKED)
  message(FATAL_ERROR "${PROGRAM} links ${FORBIDDEN}")
endif()
find_program(NM nm REQUIRED)
find_program(AWK awk REQUIRED)
find_program(SORT sort REQUIRED)
find_program(COMM comm REQUIRED)
get_filename_component(program_name ${PROGRAM} NAME)
set(work ${CMAKE_CURRENT_BINARY_DIR}/check_not_linked_${program_name}_${FORBIDDEN})
file(MAKE_DIRECTORY ${work})
# Strong text symbols only: an inline function or a template instance is
# weak and may come from any library that includes the same header.
foreach(pair "archive;${ARCHIVE}" "program;${PROGRAM}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  execute_process(
    COMMAND ${NM} --defined-only -g -P ${file}
    COMMAND ${AWK} "$2 == \"T\" { print $1 }"
    COMMAND ${SORT} -u
    OUTPUT_FILE ${work}/${name}.txt
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not list the symbols of ${file}")
  endif()
endforeach()
file(SIZE ${work}/archive.txt archive_size)
if(archive_size EQUAL 0)
  message(FATAL_ERROR "${ARCHIVE} defines no functions: not the library's archive?")
endif()
execute_process(COMMAND ${COMM} -12 ${work}/archive.txt ${work}/program.txt
                OUTPUT_VARIABLE shared RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not compare the symbols of ${ARCHIVE} and ${PROGRAM}")
endif()
if(NOT shared STREQUAL "")
  string(REGEX MATCH "^[^\n]*" first "${shared}")
  message(FATAL_ERROR "${PROGRAM} holds code of ${FORBIDDEN}: ${first}")
endif()
