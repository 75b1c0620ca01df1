# orlund_embed_files(<target> PREFIX <prefix> FILES <key>=<path>...)
#
# Compiles files into the program as a read-only table
# (kiv_backend::EmbeddedFiles), each stored gzip-compressed (`gzip -9 -n`,
# so the bytes do not depend on file times or names). The entry of
# <path> is keyed "<prefix>/<key>". Paths may be outputs of custom commands
# in the same folder (a page built by a script, say): the table is rebuilt
# whenever one changes.
#
# The library <target> provides the header "<target>.hpp" with
#   namespace embedded { const kiv_backend::EmbeddedFiles& <target>(); }
# (the target name with "-" as "_").
set(ORLUND_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake)

function(orlund_embed_files target)
  cmake_parse_arguments(E "" "PREFIX" "FILES" ${ARGN})
  if(NOT E_FILES)
    message(FATAL_ERROR "orlund_embed_files(${target}): no FILES")
  endif()
  string(MAKE_C_IDENTIFIER "${target}" symbol)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded)
  set(manifest_lines "")
  set(paths "")
  foreach(item IN LISTS E_FILES)
    if(NOT item MATCHES "^([A-Za-z0-9._/-]+)=(.+)$")
      message(FATAL_ERROR "orlund_embed_files(${target}): '${item}' is not <key>=<path> "
                          "(keys: letters, digits, '.', '_', '/', '-')")
    endif()
    set(key "${CMAKE_MATCH_1}")
    set(path "${CMAKE_MATCH_2}")
    if(E_PREFIX)
      set(key "${E_PREFIX}/${key}")
    endif()
    if(NOT IS_ABSOLUTE "${path}")
      set(path "${CMAKE_CURRENT_SOURCE_DIR}/${path}")
    endif()
    string(APPEND manifest_lines "${key}=${path}\n")
    list(APPEND paths "${path}")
  endforeach()
  set(manifest ${out_dir}/manifest.txt)
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${manifest_lines}" @ONLY)

  add_custom_command(
    OUTPUT ${out_dir}/${target}.cpp ${out_dir}/${target}.hpp
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUT_DIR=${out_dir} -DNAME=${target}
            -DSYMBOL=${symbol} -P ${ORLUND_EMBED_SCRIPT}
    DEPENDS ${manifest} ${paths} ${ORLUND_EMBED_SCRIPT}
    COMMENT "Compressing and embedding the files of ${target}"
    VERBATIM)

  add_library(${target} STATIC ${out_dir}/${target}.cpp)
  target_include_directories(${target} PUBLIC ${out_dir})
  target_link_libraries(${target} PUBLIC kiv-backend)
endfunction()
