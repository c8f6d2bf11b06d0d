# Test registration that also remembers each program under its ctest label,
# so that a build can make just the programs of some labels: every label gets
# a target vv_tests_<label>, and build/test_labels.txt lists the labels.
# The sanitizer stages of scripts/test build only what they run.
# Value-parameterized tests keep their index in the ctest name: a printed
# value holds a struct's padding bytes, which differ from build to build,
# and a name that changes is never found in the cost tables.
function(vv_discover_tests target)
  cmake_parse_arguments(arg "" "" "PROPERTIES" ${ARGN})
  list(FIND arg_PROPERTIES LABELS at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET arg_PROPERTIES ${at} label)
    set_property(GLOBAL APPEND PROPERTY VV_TEST_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY VV_TEST_PROGRAMS_${label} ${target})
  endif()
  gtest_discover_tests(${target} NO_PRETTY_VALUES ${ARGN})
endfunction()

# Called once, after every test folder is read.
function(vv_label_targets)
  get_property(labels GLOBAL PROPERTY VV_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  list(SORT labels)
  foreach(label ${labels})
    get_property(programs GLOBAL PROPERTY VV_TEST_PROGRAMS_${label})
    list(REMOVE_DUPLICATES programs)
    add_custom_target(vv_tests_${label})
    add_dependencies(vv_tests_${label} ${programs})
  endforeach()
  string(REPLACE ";" "\n" text "${labels}")
  file(WRITE ${CMAKE_BINARY_DIR}/test_labels.txt "${text}\n")
endfunction()
