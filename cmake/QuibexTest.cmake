# quibex_add_test(NAME name SOURCES ... LIBS ... [LOCK resource] [LABELS label...]
#                 [TIMEOUT_FACTOR n] [SERIAL])
# One executable per group; every test case is registered with CTest on its
# own, with a timeout, so that a hang fails one case instead of the run;
# SERIAL runs each case alone (RUN_SERIAL).
#
# QUIBEX_TEST_TIMEOUT is the one place that bounds a test: each case's run and
# the listing of a program's cases. The test presets set no timeout of their
# own, so the bound is the same with or without them. A program whose cases
# run long by nature (the end-to-end runs that deliver hundreds of reports)
# gives TIMEOUT_FACTOR: its cases may take that many times the bound.
set(QUIBEX_TEST_TIMEOUT 120 CACHE STRING
    "Seconds that one test case, or the listing of a test program's cases, may take")

function(quibex_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;LOCK;TIMEOUT_FACTOR" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT QUIBEX_BUILD_TESTS OR QUIBEX_FUZZ)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  quibex_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} quibex_test_support
                        GTest::gtest GTest::gmock GTest::gtest_main)
  set(timeout ${QUIBEX_TEST_TIMEOUT})
  if(T_TIMEOUT_FACTOR)
    math(EXPR timeout "${QUIBEX_TEST_TIMEOUT} * ${T_TIMEOUT_FACTOR}")
  endif()
  set(props TIMEOUT ${timeout})
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT ${QUIBEX_TEST_TIMEOUT}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${props})
endfunction()
