# Shared helpers: one way to declare a library, a test binary and a fuzz target.

# zek_library(<name> SOURCES ... [DEPS ...] [SYSTEM_LIBS ...])
# A static library whose public headers sit beside its sources; included as "<folder>/<x>.h".
function(zek_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;SYSTEM_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_SYSTEM_LIBS} Threads::Threads)
endfunction()

# zek_gtest(<area> <target> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest binary whose tests appear in CTest as "<area>.<Suite>.<Case>".
function(zek_gtest area target)
  if(NOT ZEK_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_DEPS} zek_testutil GTest::gtest GTest::gmock
                                          GTest::gtest_main)
  gtest_discover_tests(${target}
    TEST_PREFIX "${area}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "ZEK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # Labels are a list, which the discovery's flat PROPERTIES list cannot carry: set them on the
  # discovered tests (<target>_TESTS) in a file CTest reads after the discovery's own.
  set(labels ${area} ${A_LABELS})
  set(post "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE ${post}
       "if(${target}_TESTS)\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${post})
endfunction()

# zek_fuzz(<target> SOURCES ... [DEPS ...])
# A libFuzzer target; built only with ZEK_FUZZ (clang). scripts/test runs each for a bounded time.
function(zek_fuzz target)
  if(NOT ZEK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZEK_FUZZ_TARGETS ${target})
endfunction()
