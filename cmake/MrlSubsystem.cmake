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

# The Qt headers most widget sources include, precompiled once per target of
# the widget layers.
set(MRL_QT_WIDGETS_PCH <QApplication> <QWidget> <QDialog> <QLabel> <QPushButton> <QToolButton>
    <QCheckBox> <QLineEdit> <QComboBox> <QSpinBox> <QVBoxLayout> <QHBoxLayout> <QMenu> <QAction>
    <QTimer>)

# The cases that spend their minutes waiting out a peer's silence, a fixed
# time-out or a schedule, not computing. Every other test takes one of the
# "cpus" slots of the resource file tools/test.sh gives CTest (one per core),
# so CPU-bound tests never outnumber the cores; these run beside them, the
# longest first. Without a resource file (a plain ctest) nothing changes.
set(MRL_WAITING_TESTS
  "^remote\\.MqttStations\\.BrokerOutage"
  "^service\\.StationPassiveJSON\\."
  "^(service|shell)\\.HeldMainThread(Desktop)?\\."
  "^shell\\.NotificationsDesktop\\."
  "^service\\.ChartDownloads\\."
  "^service\\.ReportsStation\\."
  "^service\\.StationTalvoLinks\\."
  "^service\\.FullDisk\\."
  "^service\\.Station\\.PollsItsCalculatorDevices"
  "^service\\.AutobackupStation\\."
  "^notifications\\.SMTPClientTest\\.SMTPTimeoutOfASilentServer$"
  "^remote\\.EthernetTerminalTest\\.(SilentServer|ShortArchive)"
  "^remote\\.MqttClient\\.MalformedReplies"
  "^configui\\.SerialSearch\\.CancelDuringAnAddressScan"
  "^communication\\.TalvoSerial\\.AttemptsRefusalsAndFaults$")

# The standard headers most sources of the other layers include, precompiled
# once per library: parsed and instantiated once instead of once a file, a
# third of a sanitizer build's time.
set(MRL_STD_PCH <algorithm> <atomic> <chrono> <cmath> <functional> <map> <memory> <mutex> <optional>
    <stdexcept> <string> <string_view> <vector>)

# CTest labels of a test program's cases: the folder's name and the kind,
# "program" for the suites of files that start a built program, else aKind.
# The script runs when CTest has listed the cases (they are discovered before
# the run) and reads the sources then, so an edit needs no new configuration.
function(_mrl_label_cases name kind)
  list(JOIN ARGN "\"\n    \"" sources)
  list(JOIN MRL_WAITING_TESTS "\" \"" waiting)
  string(REPLACE "\\" "\\\\" waiting "${waiting}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_labels.cmake)
  file(CONFIGURE OUTPUT ${script} CONTENT [=[
set(programs "")
foreach(source
    "@sources@")
  file(READ "${source}" text)
  if(text MATCHES "\"/service/MRLService\"|support/StationProcess\\.h|support/StationFixture\\.h|MRL_DESKTOP_BINARY|MRL_WINDOW_EXPORT")
    string(REGEX MATCHALL "TEST(_F|_P)?\\( *[A-Za-z0-9_]+" found "${text}")
    foreach(test IN LISTS found)
      string(REGEX REPLACE "^TEST(_F|_P)?\\( *" "" suite "${test}")
      list(APPEND programs ${suite})
    endforeach()
  endif()
endforeach()
list(JOIN programs "|" programs)
foreach(case IN LISTS test_@name@_TESTS @name@_exclusive_tests)
  set(kind @kind@)
  if(NOT programs STREQUAL "" AND case MATCHES "^@name@\\.([^./]+/)?(${programs})\\.")
    set(kind program)
  endif()
  set_tests_properties("${case}" PROPERTIES LABELS "@name@;${kind}")
  set(waiting FALSE)
  foreach(pattern IN ITEMS "@waiting@")
    if(case MATCHES "${pattern}")
      set(waiting TRUE)
    endif()
  endforeach()
  if(waiting)
    set_tests_properties("${case}" PROPERTIES COST 1000)
  else()
    set_tests_properties("${case}" PROPERTIES RESOURCE_GROUPS "cpus:1")
  endif()
endforeach()
]=] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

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
      if(S_QT STREQUAL "WIDGETS")
        target_precompile_headers(${name} PRIVATE ${MRL_QT_WIDGETS_PCH})
      else()
        target_precompile_headers(${name} PRIVATE ${MRL_STD_PCH})
      endif()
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
    # GoogleTest (and for the widget layers the common Qt headers) parsed
    # once per program instead of once per batch.
    set(pch ${MRL_STD_PCH} <gtest/gtest.h> <gmock/gmock.h>)
    if(S_QT STREQUAL "WIDGETS")
      list(APPEND pch ${MRL_QT_WIDGETS_PCH} <QTest>)
    endif()
    target_precompile_headers(test_${name} PRIVATE ${pch})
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
    set(kind unit)
    if(S_QT STREQUAL "WIDGETS")
      set(kind ui)
    endif()
    _mrl_label_cases(${name} ${kind} ${test_sources})
  endif()

  # Fuzz targets: each fuzz/<name>/fuzz_*.cpp runs MRL_FUZZ_SECONDS over its
  # seed folder fuzz/corpus/<target>. The folder's targets share one program
  # (<name>_fuzzers), which runs the one named first on its command line:
  # one link per folder instead of one per target.
  if(MRL_FUZZ)
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/${name}/fuzz_*.cpp)
    if(fuzz_sources)
      set(program ${name}_fuzzers)
      set(declarations "")
      set(entries "")
      set(targets "")
      foreach(src ${fuzz_sources})
        get_filename_component(target ${src} NAME_WE)
        list(APPEND targets ${target})
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_DEFINITIONS LLVMFuzzerTestOneInput=MrlFuzz_${target})
        string(APPEND declarations "extern \"C\" int MrlFuzz_${target}(const uint8_t*, std::size_t);\n")
        string(APPEND entries "    {\"${target}\", &MrlFuzz_${target}},\n")
      endforeach()
      list(LENGTH targets count)
      set(table ${CMAKE_CURRENT_BINARY_DIR}/${program}_table.cpp)
      file(CONFIGURE OUTPUT ${table} CONTENT [=[
// Made by mrl_subsystem from the fuzz_*.cpp files of this folder.
#include "fuzz/FuzzTargets.h"

@declarations@
const mrl::fuzz::TFuzzTarget mrl::fuzz::kTargets[] = {
@entries@};
const std::size_t mrl::fuzz::kTargetCount = @count@;
]=] @ONLY)
      add_executable(${program} ${fuzz_sources} ${table} ${PROJECT_SOURCE_DIR}/fuzz/FuzzMain.cpp)
      target_compile_options(${program} PRIVATE -fsanitize=fuzzer)
      target_link_options(${program} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${program} PRIVATE ${lib} ${S_LINKS})
      foreach(target ${targets})
        set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target})
        set(work ${PROJECT_BINARY_DIR}/fuzz/${target}_corpus)
        add_test(NAME ${target}
          COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${program}> ${target} -max_total_time=${MRL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
            ${work} ${corpus})
        set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED ${target}_dir TIMEOUT 300
                             LABELS "${name};fuzz" RESOURCE_GROUPS "cpus:1")
        add_test(NAME ${target}_mkdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
        set_tests_properties(${target}_mkdir PROPERTIES FIXTURES_SETUP ${target}_dir LABELS "${name};fuzz")
      endforeach()
    endif()
  endif()

  # Benchmarks: each bench/<name>/*.cpp is a program (not run by the tests);
  # with MRL_BENCH_LINK off (the sanitizer build) only its objects are made.
  if(MRL_BENCH)
    file(GLOB bench_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/${name}/*.cpp)
    foreach(src ${bench_sources})
      get_filename_component(target ${src} NAME_WE)
      set(extra "")
      foreach(file ${S_BENCH_SOURCES})
        list(APPEND extra ${PROJECT_SOURCE_DIR}/${file})
      endforeach()
      if(MRL_BENCH_LINK)
        add_executable(${target} ${src} ${extra})
      else()
        # Compiled only, to prove the sources still build with the tree:
        # neither optimised nor instrumented, since nothing runs them.
        add_library(${target} OBJECT ${src} ${extra})
        target_compile_options(${target} PRIVATE -O0 -fno-sanitize=all)
      endif()
      target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
      target_link_libraries(${target} PRIVATE ${lib} ${S_LINKS} ${S_BENCH_LINKS} benchmark::benchmark)
      target_compile_definitions(${target} PRIVATE
        MRL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" MRL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    endforeach()
  endif()
endfunction()
