# Embedding files in the program: built-in pages, styles, fonts and message catalogues ship inside
# the binary, never next to it.
#
#   zt_embed_files(<target> NAME <name> BASE <dir> FILES <file>...)
#
# makes the static library <target> with a generated table of (path relative to BASE, bytes), sorted
# by path. Include "embedded/<name>.hpp"; it declares, in namespace zt::embedded,
#   std::span<const EmbeddedFile> <name>_files();                  // every file, in path order
#   const EmbeddedFile* <name>_find(std::string_view path);        // exact path, or nullptr
# FILES may be relative to BASE or absolute; the table is regenerated when any of them changes.

set(ZT_EMBED_GEN_SOURCE ${CMAKE_CURRENT_LIST_DIR}/zt_embed_gen.cpp)

function(zt_embed_files target)
  cmake_parse_arguments(ARG "" "NAME;BASE" "FILES" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_BASE)
    message(FATAL_ERROR "zt_embed_files(${target}): NAME and BASE are required")
  endif()
  if(NOT ARG_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "zt_embed_files(${target}): NAME must be a C++ identifier")
  endif()
  if(NOT TARGET zt_embed_gen)
    # A host tool of our own: fast on megabytes of fonts, and no dependency on xxd or a script runtime.
    add_executable(zt_embed_gen ${ZT_EMBED_GEN_SOURCE})
    set_target_properties(zt_embed_gen PROPERTIES CXX_STANDARD 20)
  endif()
  get_filename_component(base "${ARG_BASE}" ABSOLUTE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_embed)
  set(header ${out_dir}/embedded/${ARG_NAME}.hpp)
  set(source ${out_dir}/${ARG_NAME}.cpp)
  set(list_file ${out_dir}/${ARG_NAME}.files)
  set(absolute_files)
  set(lines)
  foreach(f IN LISTS ARG_FILES)
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${base}")
    file(RELATIVE_PATH rel "${base}" "${abs}")
    if(rel MATCHES "^\\.\\./")
      message(FATAL_ERROR "zt_embed_files(${target}): ${f} lies outside ${base}")
    endif()
    list(APPEND absolute_files "${abs}")
    string(APPEND lines "${rel}\t${abs}\n")
  endforeach()
  file(MAKE_DIRECTORY ${out_dir}/embedded)
  file(GENERATE OUTPUT ${list_file} CONTENT "${lines}")
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND zt_embed_gen ${ARG_NAME} ${list_file} ${header} ${source}
    DEPENDS zt_embed_gen ${list_file} ${absolute_files}
    COMMENT "Embedding ${ARG_NAME} (${target})"
    VERBATIM)
  add_library(${target} STATIC ${source} ${header})
  target_include_directories(${target} PUBLIC ${out_dir})
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
