# orlund_component(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#                  [TEST_DEPS <targets>...])
#
# One folder, one library: sources are src/**/*.cpp (private headers beside
# them), public headers under include/<name>/, and unit tests tests/*.cpp,
# built into <name>_tests and registered with CTest under the label "unit".
# Sources are globbed so that adding a file never touches a shared list.
# In the fuzz preset, fuzz/*.cpp become fuzz programs (cmake/OrlundFuzz.cmake).
function(orlund_component name)
  cmake_parse_arguments(C "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${C_DEPS} PRIVATE ${C_PRIVATE_DEPS})
    orlund_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${C_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    orlund_test(${name}_tests LABEL unit SOURCES ${tests} DEPS ${name} ${C_TEST_DEPS})
  endif()
  orlund_fuzz_targets(${name} ${C_TEST_DEPS})
endfunction()

# orlund_test(<exe> LABEL <label> SOURCES <files>... [DEPS <targets>...]
#             [ENVIRONMENT <VAR=value>...])
function(orlund_test exe)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  add_executable(${exe} ${T_SOURCES})
  target_link_libraries(${exe} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(${exe} PRIVATE
    ORLUND_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
    ORLUND_BUILD_DIR="${CMAKE_BINARY_DIR}")
  orlund_warnings(${exe})
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "${T_ENVIRONMENT}")
  # Each test also carries the label "program:<exe>", so that a run can pick
  # whole test programs (as scripts/test's sanitizer stages do). Set by an
  # include file of our own, read after the discovered list: a list given in
  # gtest_discover_tests' PROPERTIES loses its separators.
  set(labels ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
  file(WRITE ${labels} "foreach(test IN LISTS ${exe}_TESTS)\n"
                       "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABEL};program:${exe}\")\n"
                       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
endfunction()

# Warnings are kept at zero: the presets that scripts/test builds (and so CI)
# set ORLUND_WERROR, which makes any warning fail the build.
option(ORLUND_WERROR "Treat compiler warnings as errors" OFF)

function(orlund_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${ORLUND_WERROR}>:-Werror>)
endfunction()
