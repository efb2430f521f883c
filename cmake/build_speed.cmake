# What keeps the builds short on a small machine. The product's own code is compiled as the build type
# says; only how often the heavy headers are read and how the test code is grouped changes.

# Parsing nlohmann/json, GoogleTest and the standard headers once per target instead of once per file.
set(CORVANE_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <string> <string_view> <thread> <vector>
  <nlohmann/json.hpp>)
set(CORVANE_TEST_PCH_HEADERS ${CORVANE_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# Test files compiled together in groups of this many: GoogleTest's templates are then instantiated
# and optimised once per group. Small enough that both cores stay busy.
set(CORVANE_TEST_UNITY_BATCH 8 CACHE STRING "Test source files compiled together in one unit")

# The test code itself (not the product it links) needs no optimisation and only line tables for
# its backtraces; that halves its compile time.
set(CORVANE_TEST_CODE_FLAGS -O0 $<IF:$<CXX_COMPILER_ID:Clang>,-gline-tables-only,-g1>)

# lld links the large test executables in a fraction of the time of the default linker.
find_program(CORVANE_LLD ld.lld)
if(CORVANE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

function(corvane_fast_library target)
  target_precompile_headers(${target} PRIVATE ${CORVANE_PCH_HEADERS})
endfunction()

function(corvane_fast_tests target)
  target_precompile_headers(${target} PRIVATE ${CORVANE_TEST_PCH_HEADERS})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVANE_TEST_UNITY_BATCH})
  target_compile_options(${target} PRIVATE ${CORVANE_TEST_CODE_FLAGS})
endfunction()
