# zel_add_unit_test(<name> SOURCES ... LIBS ...): a GoogleTest executable registered with CTest.
# Every case has a time limit: a test that waits for something that never comes fails instead of
# holding the run. `zel_unit_tests` builds every unit-test program and nothing else, and
# unit-test-programs.txt in the build folder names each program, one a line, for runs of a whole
# program at once (tools/test.sh runs each twice in a shuffled order).
set(ZEL_UNIT_TEST_TIMEOUT 60 CACHE STRING "seconds one unit-test case may take")
if(NOT TARGET zel_unit_tests)
  add_custom_target(zel_unit_tests)
endif()

function(zel_add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main zel_warnings)
  target_link_libraries(${name} PRIVATE zel_whole_tree)
  # Shared fixtures: #include "support/scratch.hpp".
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
  add_dependencies(zel_unit_tests ${name})
  set_property(GLOBAL APPEND PROPERTY ZEL_UNIT_TEST_PROGRAMS "$<TARGET_FILE:${name}>")
  gtest_discover_tests(${name} PROPERTIES LABELS unit TIMEOUT ${ZEL_UNIT_TEST_TIMEOUT} DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
endfunction()

function(zel_write_unit_test_programs)
  get_property(programs GLOBAL PROPERTY ZEL_UNIT_TEST_PROGRAMS)
  list(JOIN programs "\n" lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/unit-test-programs.txt CONTENT "${lines}\n")
endfunction()
# Once every folder has added its programs.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zel_write_unit_test_programs)
