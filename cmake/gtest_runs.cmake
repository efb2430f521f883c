# How ctest runs a GoogleTest program. By default every test is an entry of its own, so that
# `ctest -R Name` runs one test. With CORVANE_CTEST_SHARDS=N a program is N entries instead, each
# running its share of the tests in one process (GoogleTest's sharding), side by side. The same tests
# run either way; the second starts some 20 processes instead of 800, which is most of the time under
# the sanitizers, where a process takes half a second to start.
include(GoogleTest)

set(CORVANE_CTEST_SHARDS 0 CACHE STRING "0: one ctest entry per test; N: each test program as N entries")

# corvane_gtests(<target> [SERIAL] [FILTER <gtest filter>] [NAME <entry prefix>] [PROPERTIES <props>...])
# SERIAL: the program's tests never run beside one another, so it is one entry however many shards.
function(corvane_gtests target)
  cmake_parse_arguments(ARG "SERIAL" "FILTER;NAME" "PROPERTIES" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  if(CORVANE_CTEST_SHARDS LESS_EQUAL 0)
    set(filter_args)
    if(ARG_FILTER)
      set(filter_args TEST_FILTER "${ARG_FILTER}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${filter_args} PROPERTIES ${ARG_PROPERTIES})
    return()
  endif()

  set(shards ${CORVANE_CTEST_SHARDS})
  if(ARG_SERIAL)
    set(shards 1)
  endif()
  set(filter_arg)
  if(ARG_FILTER)
    set(filter_arg --gtest_filter=${ARG_FILTER})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(name ${ARG_NAME}.shard${index})
    add_test(NAME ${name} COMMAND ${target} ${filter_arg})
    # A whole shard runs many tests: the per-test time-outs given in PROPERTIES are replaced.
    if(ARG_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${ARG_PROPERTIES})
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 1500
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
      # A shard that ran nothing proves nothing.
      FAIL_REGULAR_EXPRESSION "Running 0 tests")
  endforeach()
endfunction()
