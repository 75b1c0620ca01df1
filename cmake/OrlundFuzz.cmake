# libFuzzer targets: built only by the "fuzz" preset (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer), run by scripts/fuzz.
#
# A component's fuzz/<name>.cpp (one LLVMFuzzerTestOneInput each) becomes the
# program fuzz_<name>, linked with the component's library (and, for
# orlund_fuzz_targets, the targets given). Beside it:
#   fuzz/corpus/<name>/  seed inputs, committed (taken from the tests' cases)
#   fuzz/<name>.dict     optional libFuzzer dictionary
# Each program is also a CTest test labelled "fuzz", which runs it for
# ORLUND_FUZZ_SECONDS on a working copy of its corpus under the build folder
# (the seeds in the source tree are only read).
option(ORLUND_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(ORLUND_FUZZ_SECONDS 20 CACHE STRING "How long the CTest run of each fuzz target lasts")

if(ORLUND_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORLUND_FUZZ needs clang (libFuzzer); use the fuzz preset")
  endif()
  add_custom_target(fuzz)  # every fuzz program
  # The helpers every target shares (fuzz/include/fuzz/).
  add_library(orlund_fuzz_support INTERFACE)
  target_include_directories(orlund_fuzz_support INTERFACE ${PROJECT_SOURCE_DIR}/fuzz/include)
endif()

# orlund_fuzz_targets(<targets to link>...): one program per fuzz/*.cpp of the
# calling folder. orlund_component calls it for its own library.
function(orlund_fuzz_targets)
  if(NOT ORLUND_FUZZ)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    set(exe fuzz_${name})
    add_executable(${exe} ${source})
    target_link_libraries(${exe} PRIVATE ${ARGN} orlund_fuzz_support)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    # Like the component's tests, its fuzz programs may reach the private
    # parsers under src/ (the token, the header readers).
    target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz ${CMAKE_CURRENT_SOURCE_DIR}/src)
    orlund_warnings(${exe})
    add_dependencies(fuzz ${exe})

    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
    if(NOT IS_DIRECTORY ${seeds})
      message(FATAL_ERROR "fuzz target ${name} has no seed corpus ${seeds}")
    endif()
    set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
    file(MAKE_DIRECTORY ${work}/corpus ${work}/artifacts)
    set(args -max_total_time=${ORLUND_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
             -print_final_stats=1 -artifact_prefix=${work}/artifacts/)
    set(dict ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.dict)
    if(EXISTS ${dict})
      list(APPEND args -dict=${dict})
    endif()
    add_test(NAME fuzz.${name} COMMAND ${exe} ${args} ${work}/corpus ${seeds})
    math(EXPR limit "${ORLUND_FUZZ_SECONDS} * 2 + 120")
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${limit})
    # What scripts/fuzz needs to run the target by name: the program, the
    # seeds and the dictionary, one per line.
    file(GENERATE OUTPUT ${work}/target CONTENT "$<TARGET_FILE:${exe}>\n${seeds}\n${dict}\n")
  endforeach()
endfunction()
