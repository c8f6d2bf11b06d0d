# Test programs: one per test folder (or per label within a folder), so that
# the build links a few dozen programs instead of one per test file. Every
# GoogleTest test keeps its own ctest entry and name; the label is the
# program's. A file that installs a process-wide test environment keeps a
# program of its own, since the environment would reach the folder's other
# tests too.
#
# Each program's sources are remembered (VV_PROGRAM_OF_<file name>) so that
# extra.cmake files can adjust the program of a test file, and
# build/test_programs.txt maps every test file to its program and to a
# GoogleTest filter of its suites (the ThreadSanitizer stage runs files).

include(${CMAKE_CURRENT_LIST_DIR}/TestLabels.cmake)
set(VV_TEST_TIMEOUT_SCALE 1 CACHE STRING "Factor on every test's time limit")
# A tree for a few test files (the ThreadSanitizer stage's): the programs
# hold only the named test files (and the fixtures' sources beside them);
# programs left without any are not made.
set(VV_TEST_ONLY_FILES "" CACHE STRING "Test files (names without .cpp) whose programs alone are made")

# The flags of every test program, so that the precompiled sets fit all:
# the engine's (no contraction changes nothing on the baseline processor),
# position-independent code as Qt's programs need it, and the test sources'
# own optimisation (VV_TEST_OPTIMIZE; the libraries they test keep the
# build's), which makes a cold build of the test programs much cheaper.
set(VV_TEST_OPTIMIZE "" CACHE STRING "Optimisation flags of the test programs' own sources")
separate_arguments(vv_test_optimize UNIX_COMMAND "${VV_TEST_OPTIMIZE}")
function(vv_test_flags target)
  vv_engine_flags(${target})
  target_compile_options(${target} PRIVATE -fPIC ${vv_test_optimize})
endfunction()

# The headers the test programs include, compiled once per build into two
# precompiled sets that the programs share: "plain" (GoogleTest and the
# standard library) and "qt" (with Qt's widgets and test library). The
# owners are empty programs with the test programs' flags; a program whose
# flags differ from its set's gets no use of it (the compiler then reads the
# headers as usual, which -Winvalid-pch reports).
set(VV_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <cmath> <cstdint> <cstring>
  <functional> <map> <memory> <mutex> <string> <thread> <vector>)
set(VV_QT_TEST_PCH ${VV_TEST_PCH} <QtWidgets/QtWidgets> <QtTest/QtTest>)
file(WRITE ${CMAKE_BINARY_DIR}/vv_pch_owner.cpp "int main() { return 0; }\n")
add_executable(vv_pch_plain ${CMAKE_BINARY_DIR}/vv_pch_owner.cpp)
target_link_libraries(vv_pch_plain PRIVATE GTest::gtest GTest::gmock Threads::Threads)
target_include_directories(vv_pch_plain PRIVATE ${PROJECT_SOURCE_DIR})
target_precompile_headers(vv_pch_plain PRIVATE ${VV_TEST_PCH})
add_executable(vv_pch_qt ${CMAKE_BINARY_DIR}/vv_pch_owner.cpp)
target_link_libraries(vv_pch_qt PRIVATE GTest::gtest GTest::gmock Threads::Threads Qt5::Widgets Qt5::Network Qt5::Test)
target_include_directories(vv_pch_qt PRIVATE ${PROJECT_SOURCE_DIR})
target_precompile_headers(vv_pch_qt PRIVATE ${VV_QT_TEST_PCH})
foreach(owner vv_pch_plain vv_pch_qt)
  vv_test_flags(${owner})
  set_target_properties(${owner} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endforeach()

# vv_test_program_of(VAR FILE): the program that holds test file FILE (its
# name without extension).
function(vv_test_program_of var file)
  get_property(program GLOBAL PROPERTY VV_PROGRAM_OF_${file})
  set(${var} "${program}" PARENT_SCOPE)
endfunction()

# The suites a test file defines, as a GoogleTest filter.
function(vv_suite_filter var src)
  file(STRINGS ${src} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
  set(suites)
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z0-9_]+).*" "\\1" suite "${line}")
    list(APPEND suites ${suite})
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(filter)
  foreach(suite ${suites})
    list(APPEND filter "${suite}.*" "*/${suite}.*" "*/${suite}/*")
  endforeach()
  string(REPLACE ";" ":" filter "${filter}")
  set(${var} "${filter}" PARENT_SCOPE)
endfunction()

# vv_test_program(NAME LABEL SOURCES ... [LIBS ...] [KIND plain|widget] [BOTH_DENSITIES]
#                 [PCH plain|qt|none] [TIMEOUT s] [ENV "A=1;B=2"])
# KIND widget: the widget tests' main, registered twice (".x2" at
# QT_SCALE_FACTOR=2, as the density is fixed per process); BOTH_DENSITIES
# registers a program with the plain main so too. PCH: the shared header
# set; by default "qt" for programs at both densities, else "plain".
function(vv_test_program name label)
  cmake_parse_arguments(arg "BOTH_DENSITIES" "KIND;PCH;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT arg_KIND)
    set(arg_KIND plain)
  endif()
  if(VV_TEST_ONLY_FILES)
    set(kept)
    set(tests_kept OFF)
    foreach(src ${arg_SOURCES})
      get_filename_component(file ${src} NAME_WE)
      if(NOT file MATCHES "_test$")
        list(APPEND kept ${src})
      elseif(file IN_LIST VV_TEST_ONLY_FILES)
        list(APPEND kept ${src})
        set(tests_kept ON)
      endif()
    endforeach()
    if(NOT tests_kept)
      return()
    endif()
    set(arg_SOURCES ${kept})
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 900)
  endif()
  # Sanitizer builds run several times slower: their trees scale the limits.
  math(EXPR arg_TIMEOUT "${arg_TIMEOUT} * ${VV_TEST_TIMEOUT_SCALE}")
  set(sources ${arg_SOURCES})
  set(uses_moc OFF)
  set(uses_counter OFF)
  set(dirs)
  foreach(src ${arg_SOURCES})
    file(READ ${src} text)
    if(text MATCHES "Q_OBJECT")
      set(uses_moc ON)
    endif()
    if(text MATCHES "counted_allocations.h")
      set(uses_counter ON)
    endif()
    get_filename_component(dir ${src} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  # Qt objects declared in the folders' own headers need the moc too.
  list(REMOVE_DUPLICATES dirs)
  foreach(dir ${dirs})
    file(GLOB headers ${dir}/*.h)
    foreach(header ${headers})
      file(READ ${header} text)
      if(text MATCHES "Q_OBJECT")
        set(uses_moc ON)
      endif()
    endforeach()
  endforeach()
  # The replaced global operator new of the allocation-counting tests, once per program.
  if(uses_counter)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/support/counted_allocations.cpp)
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES AUTOMOC ${uses_moc} AUTOUIC OFF)
  # The files of a program compile in batches (VV_UNITY_BUILD): file-local
  # names must differ between the files of a folder.
  if(VV_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VV_UNITY_BATCH})
  endif()
  if(arg_KIND STREQUAL "widget")
    target_link_libraries(${name} PRIVATE vv_widget_test_support ${arg_LIBS})
  else()
    target_link_libraries(${name} PRIVATE vv_test_support ${arg_LIBS})
  endif()
  vv_test_flags(${name})
  if(NOT arg_PCH)
    if(arg_KIND STREQUAL "widget" OR arg_BOTH_DENSITIES)
      set(arg_PCH qt)
    else()
      set(arg_PCH plain)
    endif()
  endif()
  if(NOT arg_PCH STREQUAL "none")
    target_precompile_headers(${name} REUSE_FROM vv_pch_${arg_PCH})
  endif()

  foreach(src ${arg_SOURCES})
    get_filename_component(file ${src} NAME_WE)
    set_property(GLOBAL PROPERTY VV_PROGRAM_OF_${file} ${name})
    if(file MATCHES "_test$")
      vv_suite_filter(filter ${src})
      set_property(GLOBAL APPEND PROPERTY VV_TEST_FILE_LINES "${file} ${name} ${filter}")
    endif()
  endforeach()

  if(arg_KIND STREQUAL "widget" OR arg_BOTH_DENSITIES)
    vv_discover_tests(${name} TEST_LIST ${name}_normal
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${label}" TIMEOUT ${arg_TIMEOUT}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    vv_test_environment(${name}_normal QT_SCALE_FACTOR=1 ${arg_ENV})
    vv_discover_tests(${name} TEST_LIST ${name}_double TEST_SUFFIX ".x2"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${label}" TIMEOUT ${arg_TIMEOUT}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    vv_test_environment(${name}_double QT_SCALE_FACTOR=2 ${arg_ENV})
  elseif(arg_ENV)
    vv_discover_tests(${name} TEST_LIST ${name}_list
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${label}" TIMEOUT ${arg_TIMEOUT}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    vv_test_environment(${name}_list ${arg_ENV})
  else()
    vv_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${label}" TIMEOUT ${arg_TIMEOUT}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
endfunction()

# vv_test_environment(LIST VAR=VALUE...): the environment of the tests that
# discovery lists in LIST, set by an include file of the tests' folder read
# after discovery's own. (Discovery's PROPERTIES take one value each: of a
# list of variables only the first would reach the tests.)
function(vv_test_environment list)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${list}_environment.cmake)
  file(WRITE ${file} "foreach(test IN LISTS ${list})\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${ARGN}]==])\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# The program name of a test folder: its path below tests/ with "engine/"
# dropped and "/" as "_", then "_tests" (engine/filter/spatial ->
# filter_spatial_tests).
function(vv_folder_program var dir)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${dir})
  string(REGEX REPLACE "^engine/" "" rel "${rel}")
  string(REPLACE "/" "_" rel "${rel}")
  set(${var} ${rel}_tests PARENT_SCOPE)
endfunction()

# The given test files split into those that install a process-wide test
# environment (each its own program) and the rest.
function(vv_split_sources shared_var alone_var)
  set(shared)
  set(alone)
  foreach(src ${ARGN})
    file(READ ${src} text)
    if(text MATCHES "AddGlobalTestEnvironment")
      list(APPEND alone ${src})
    else()
      list(APPEND shared ${src})
    endif()
  endforeach()
  set(${shared_var} ${shared} PARENT_SCOPE)
  set(${alone_var} ${alone} PARENT_SCOPE)
endfunction()

# vv_test_folder_program(LABEL DIR [PROGRAM name] [SOURCES ...] ...): one
# program over the folder's test files (or the SOURCES given), further
# arguments as vv_test_program's; files with their own test environment get
# a program each, named after the file.
function(vv_test_folder_program label dir)
  cmake_parse_arguments(arg "" "PROGRAM;KIND;PCH;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  set(forward LIBS ${arg_LIBS})
  foreach(key KIND PCH TIMEOUT)
    if(arg_${key})
      list(APPEND forward ${key} ${arg_${key}})
    endif()
  endforeach()
  if(arg_ENV)
    list(APPEND forward ENV "${arg_ENV}")
  endif()
  if(arg_SOURCES)
    set(sources ${arg_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  endif()
  vv_split_sources(shared alone ${sources})
  if(arg_PROGRAM)
    set(program ${arg_PROGRAM})
  else()
    vv_folder_program(program ${dir})
  endif()
  if(shared)
    vv_test_program(${program} ${label} SOURCES ${shared} ${forward})
  endif()
  foreach(src ${alone})
    get_filename_component(name ${src} NAME_WE)
    vv_test_program(${name} ${label} SOURCES ${src} ${forward})
  endforeach()
endfunction()

# Called once, after every test folder is read: the label targets and the
# file-to-program table.
function(vv_test_tables)
  vv_label_targets()
  get_property(lines GLOBAL PROPERTY VV_TEST_FILE_LINES)
  list(SORT lines)
  string(REPLACE ";" "\n" text "${lines}")
  file(WRITE ${CMAKE_BINARY_DIR}/test_programs.txt "${text}\n")
endfunction()
