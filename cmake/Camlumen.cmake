# Shared build helpers.

# camlumen_add_test(NAME SOURCES src... LIBS lib... [TIMEOUT seconds] [LONG])
# One GoogleTest executable, one CTest test that runs all its cases in one process (a sanitizer
# build spends about half a second starting and leak-checking each process). With
# CAMLUMEN_TEST_PER_CASE on, CTest lists every case on its own instead, each with a time limit
# (600 s unless the suite asks for more). Both limits stay above the tests' own hang bound
# (tests/support/bounded_wait.h), so a hang fails there first, with the case's name. The test framework's headers come precompiled (one header
# shared by every test executable) unless CAMLUMEN_PCH is off. Every executable added here is
# listed in <build>/test-executables.txt, which scripts/tsan runs. LONG marks an executable that runs
# far longer than most: CTest and scripts/tsan start those first, so they do not end a run alone.
function(camlumen_add_test name)
  cmake_parse_arguments(T "LONG" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE camlumen_test_support ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${CAMLUMEN_TEST_OPTIONS})
  if(CAMLUMEN_PCH AND TARGET camlumen_test_pch)
    target_precompile_headers(${name} REUSE_FROM camlumen_test_pch)
  endif()
  if(CAMLUMEN_TEST_PER_CASE)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    # Failures are printed with their case names; the limit only turns a hang into a failure.
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
    if(T_LONG)
      set_tests_properties(${name} PROPERTIES COST 1000)
    endif()
  endif()
  if(T_LONG)
    set_property(GLOBAL APPEND PROPERTY CAMLUMEN_LONG_TEST_EXECUTABLES "$<TARGET_FILE:${name}>")
  else()
    set_property(GLOBAL APPEND PROPERTY CAMLUMEN_TEST_EXECUTABLES "$<TARGET_FILE:${name}>")
  endif()
  set_property(GLOBAL APPEND PROPERTY CAMLUMEN_TEST_TARGETS ${name})
endfunction()

# camlumen_add_folder_test(NAME LIBS lib... [TIMEOUT seconds] [LONG])
# The test executable of the calling folder: every .cpp file in it (a new file joins at the next
# build, CMake re-globs), built with camlumen_add_test.
function(camlumen_add_folder_test name)
  cmake_parse_arguments(T "LONG" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(extra)
  if(T_TIMEOUT)
    list(APPEND extra TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_LONG)
    list(APPEND extra LONG)
  endif()
  camlumen_add_test(${name} SOURCES ${sources} LIBS ${T_LIBS} ${extra})
endfunction()

# camlumen_add_bench(NAME SOURCES src... LIBS lib...)
function(camlumen_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# camlumen_add_fuzzer(NAME SOURCES src... LIBS lib...)
# One libFuzzer target, fuzz_<NAME>; scripts/fuzz and CI run every target added this way.
function(camlumen_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE camlumen_fuzz_support ${F_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers fuzz_${name})
  set_property(GLOBAL APPEND PROPERTY CAMLUMEN_FUZZERS ${name})
endfunction()
