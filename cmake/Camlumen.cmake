# Shared build helpers.

# camlumen_add_test(NAME SOURCES src... LIBS lib... [TIMEOUT seconds])
# One GoogleTest executable; its cases are registered with CTest one by one, each with a time
# limit (120 s unless the suite asks for more).
function(camlumen_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE camlumen_test_support ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT})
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
