# One function makes a subsystem: its static library from the folder's sources,
# the libraries it may link (only those below it in MRL_LAYERS), its test
# program from tests/<name>/ with one CTest entry per GoogleTest case, its fuzz
# targets from fuzz/<name>/fuzz_*.cpp and its benchmarks from bench/<name>/*.cpp.
#
#   mrl_subsystem(<name>
#     [LINKS lib...]            public links (subsystems below, imported targets)
#     [PRIVATE_LINKS lib...]    private links (heavy libraries kept out of users)
#     [TEST_LINKS lib...]       extra links of the test program only
#     [BENCH_LINKS lib...]      extra links of the benchmark programs
#     [BENCH_SOURCES file...]   extra sources (project-relative) of each benchmark
#     [SUBDIRS dir...]          subfolders whose sources belong to the library too
#     [EXCLUSIVE filter]        gtest filter of the cases that hold process-wide
#                               resources (fixed ports): they run one at a time
#     [QT NONE|GUI|WIDGETS]     how much of Qt the library may link (NONE by
#                               default): a link to a Qt module or a subsystem
#                               above that level is refused
#     [NO_LIBRARY])             a folder of programs only (its sources are its own)

# The layers, lowest first; "_ui" stands for every <folder>_ui target (a
# subsystem's forms). MRLService's library sits below the Qt Widgets layers,
# so it can never link the widget kit, the views, a form or the shell.
set(MRL_LAYERS platform core communication instruments remote notifications
    opcserver windows configui station render service widgets _ui views shell)
# The folders that hold no Qt at all; the layer check fails on a <Q...>
# include in them (their ui/ subfolders are *_ui targets of their own).
set(MRL_HEADLESS_LAYERS platform core communication instruments remote notifications
    opcserver windows configui station service)
# Headless folders whose library may still link the drawings (QT GUI, never
# Widgets): their own files include no Qt and reach render/ through its
# Qt-free set-up header.
set(MRL_DRAWING_HEADLESS_LAYERS service)

# Test cases run each in its own process; the test programs' main pins the
# time zone and locale (a list-valued property would not survive the
# discovery script).

function(_mrl_layer_index name out)
  if(name MATCHES "_ui$")
    set(name "_ui")
  endif()
  list(FIND MRL_LAYERS "${name}" index)
  set(${out} ${index} PARENT_SCOPE)
endfunction()

set(_MRL_QT_LEVELS NONE GUI WIDGETS)

# The Qt level a link needs: a Qt module's, or the level a subsystem was
# declared with; -1 for anything else.
function(_mrl_qt_level_of lib out)
  set(level -1)
  if(lib MATCHES "^Qt6?::(Widgets|Test|PrintSupport|OpenGLWidgets|SvgWidgets)$")
    set(level 2)
  elseif(lib MATCHES "^Qt6?::")
    set(level 1)
  else()
    get_property(declared GLOBAL PROPERTY MRL_QT_LEVEL_${lib})
    if(NOT "${declared}" STREQUAL "")
      set(level ${declared})
    endif()
  endif()
  set(${out} ${level} PARENT_SCOPE)
endfunction()

function(_mrl_check_links name qt)
  _mrl_layer_index(${name} own)
  list(FIND _MRL_QT_LEVELS "${qt}" allowed)
  if(allowed LESS 0)
    message(FATAL_ERROR "${name}: QT must be NONE, GUI or WIDGETS, not ${qt}")
  endif()
  if(name IN_LIST MRL_HEADLESS_LAYERS AND NOT qt STREQUAL "NONE"
     AND NOT (qt STREQUAL "GUI" AND name IN_LIST MRL_DRAWING_HEADLESS_LAYERS))
    message(FATAL_ERROR "${name} is a headless layer: it cannot be built with QT ${qt}")
  endif()
  foreach(lib ${ARGN})
    _mrl_layer_index(${lib} other)
    if(other GREATER_EQUAL 0 AND NOT other LESS own AND NOT "${lib}" STREQUAL "${name}")
      message(FATAL_ERROR "${name} may not link ${lib}: it is not below it in MRL_LAYERS")
    endif()
    _mrl_qt_level_of(${lib} needed)
    if(needed GREATER allowed)
      message(FATAL_ERROR "${name} may not link ${lib}: it is built with QT ${qt}")
    endif()
  endforeach()
endfunction()

function(mrl_subsystem name)
  cmake_parse_arguments(S "NO_LIBRARY" "EXCLUSIVE;QT" "LINKS;PRIVATE_LINKS;TEST_LINKS;BENCH_LINKS;BENCH_SOURCES;SUBDIRS" ${ARGN})
  if(NOT S_QT)
    set(S_QT NONE)
  endif()
  _mrl_check_links(${name} ${S_QT} ${S_LINKS} ${S_PRIVATE_LINKS})
  list(FIND _MRL_QT_LEVELS "${S_QT}" qt_level)
  set_property(GLOBAL PROPERTY MRL_QT_LEVEL_${name} ${qt_level})

  if(NOT S_NO_LIBRARY)
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(dir ${S_SUBDIRS})
      list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
    if(sources)
      add_library(${name} STATIC ${sources})
      target_link_libraries(${name} PUBLIC ${S_LINKS} PRIVATE ${S_PRIVATE_LINKS})
    else()
      # A layer whose folders are still empty: its users link what it links.
      add_library(${name} INTERFACE)
      target_link_libraries(${name} INTERFACE ${S_LINKS})
    endif()
    set(lib ${name})
  endif()

  # Test program: every .cpp under tests/<name>/ (support subfolders included).
  set(test_dir ${PROJECT_SOURCE_DIR}/tests/${name})
  if(MRL_TESTS AND IS_DIRECTORY ${test_dir})
    file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${test_dir}/*.cpp)
    add_executable(test_${name} ${test_sources} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(test_${name} PRIVATE ${lib} ${S_LINKS} ${S_TEST_LINKS}
                          GTest::gtest GTest::gmock)
    target_compile_definitions(test_${name} PRIVATE
      MRL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MRL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # Test sources are most of the build: compiled in batches they share the
    # GoogleTest templates each file would instantiate again.
    set_target_properties(test_${name} PROPERTIES UNITY_BUILD ${MRL_UNITY_TESTS}
                          UNITY_BUILD_BATCH_SIZE 8)
    if(MRL_TEST_CXX_FLAGS)
      separate_arguments(test_flags UNIX_COMMAND "${MRL_TEST_CXX_FLAGS}")
      target_compile_options(test_${name} PRIVATE ${test_flags})
    endif()
    set(common_properties TIMEOUT 600)
    if(S_EXCLUSIVE)
      gtest_discover_tests(test_${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60 TEST_FILTER "-${S_EXCLUSIVE}"
        PROPERTIES ${common_properties})
      gtest_discover_tests(test_${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60 TEST_FILTER "${S_EXCLUSIVE}" TEST_LIST ${name}_exclusive_tests
        PROPERTIES ${common_properties} RESOURCE_LOCK mrl_fixed_ports)
    else()
      gtest_discover_tests(test_${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60 PROPERTIES ${common_properties})
    endif()
  endif()

  # Fuzz targets: each fuzz/<name>/fuzz_*.cpp runs MRL_FUZZ_SECONDS over its
  # seed folder fuzz/corpus/<target>.
  if(MRL_FUZZ)
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/${name}/fuzz_*.cpp)
    foreach(src ${fuzz_sources})
      get_filename_component(target ${src} NAME_WE)
      add_executable(${target} ${src})
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${target} PRIVATE ${lib} ${S_LINKS})
      set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target})
      set(work ${PROJECT_BINARY_DIR}/fuzz/${target}_corpus)
      add_test(NAME ${target}
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
          $<TARGET_FILE:${target}> -max_total_time=${MRL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 ${work} ${corpus})
      set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED ${target}_dir TIMEOUT 300)
      add_test(NAME ${target}_mkdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
      set_tests_properties(${target}_mkdir PROPERTIES FIXTURES_SETUP ${target}_dir)
    endforeach()
  endif()

  # Benchmarks: each bench/<name>/*.cpp is a program (not run by the tests).
  if(MRL_BENCH)
    file(GLOB bench_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/${name}/*.cpp)
    foreach(src ${bench_sources})
      get_filename_component(target ${src} NAME_WE)
      set(extra "")
      foreach(file ${S_BENCH_SOURCES})
        list(APPEND extra ${PROJECT_SOURCE_DIR}/${file})
      endforeach()
      add_executable(${target} ${src} ${extra})
      target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
      target_link_libraries(${target} PRIVATE ${lib} ${S_LINKS} ${S_BENCH_LINKS} benchmark::benchmark)
      target_compile_definitions(${target} PRIVATE
        MRL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MRL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    endforeach()
  endif()
endfunction()
