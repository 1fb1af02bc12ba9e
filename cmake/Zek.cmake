# Shared helpers: one way to declare a library, a test binary and a fuzz target.

# The library layers: cmake/layers.txt names, for each folder of src/, the folders it builds on.
# zek_layer_deps(<folder> <out>) gives their library targets (zek_<folder>).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/layers.txt zek_layer_lines REGEX "^[a-z]")
function(zek_layer_deps folder out)
  set(deps "")
  foreach(line IN LISTS zek_layer_lines)
    string(REPLACE " " ";" words "${line}")
    list(POP_FRONT words head)
    if(head STREQUAL folder)
      foreach(w IN LISTS words)
        list(APPEND deps zek_${w})
      endforeach()
      set(${out} ${deps} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "src/${folder} has no line in cmake/layers.txt")
endfunction()

# zek_library(<name> SOURCES ... [SYSTEM_LIBS ...])
# A static library zek_<folder> whose public headers sit beside its sources; included as
# "<folder>/<x>.h". It links the libraries its folder builds on in cmake/layers.txt.
function(zek_library name)
  cmake_parse_arguments(A "" "" "SOURCES;SYSTEM_LIBS" ${ARGN})
  string(REGEX REPLACE "^zek_" "" folder ${name})
  zek_layer_deps(${folder} deps)
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${deps} ${A_SYSTEM_LIBS} Threads::Threads)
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
