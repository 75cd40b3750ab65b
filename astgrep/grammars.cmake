# The thirteen grammars are compiled in from the pinned npm packages that
# scripts/install-deps.sh puts in node_modules/ (never committed). Each grammar gets
# its own include directory, because every package ships its own
# src/tree_sitter/parser.h and they differ between generator versions.
#
# Third-party generated code: warnings off, C11, and -O2 in every build type (an
# unoptimised parser is several times slower to run); no debug info and no LTO, since
# the parse tables are huge and nobody steps through them.

set(ASTGREP_NODE_MODULES ${PROJECT_SOURCE_DIR}/node_modules)

# name | package directory inside node_modules | source directory inside the package | sources
set(ASTGREP_GRAMMARS
  "typescript|tree-sitter-typescript|typescript/src|parser.c,scanner.c"
  "rust|tree-sitter-rust|src|parser.c,scanner.c"
  "python|tree-sitter-python|src|parser.c,scanner.c"
  "go|tree-sitter-go|src|parser.c"
  "bash|tree-sitter-bash|src|parser.c,scanner.c"
  "json|tree-sitter-json|src|parser.c"
  "ruby|tree-sitter-ruby|src|parser.c,scanner.c"
  "c|tree-sitter-c|src|parser.c"
  "cpp|tree-sitter-cpp|src|parser.c,scanner.c"
  "css|tree-sitter-css|src|parser.c,scanner.c"
  "html|tree-sitter-html|src|parser.c,scanner.c"
  "yaml|@tree-sitter-grammars/tree-sitter-yaml|src|parser.c,scanner.c"
  "markdown|@tree-sitter-grammars/tree-sitter-markdown|tree-sitter-markdown/src|parser.c,scanner.c")

# The YAML scanner saves its state into the runtime's byte buffer with two faults, fixed
# in a copy in the build tree:
# - 16-bit stores and loads there, which has no alignment of its own: undefined
#   behaviour that a strict-alignment machine traps on and the sanitizers report. They
#   become byte copies (the same instructions where unaligned access is allowed).
# - Its indent stack is written while the buffer has any room left, though each entry
#   takes four bytes: a stack about 250 levels deep ("- - - … x" does it on one line)
#   wrote two bytes past the buffer and reported a length beyond it. Only entries that
#   fit whole are written now; deeper levels are not kept across a saved state.
# `out_sources` gets the copy in place of the original; the original's directory stays
# the include path, so its relative includes still resolve.
function(astgrep_unaligned_fix source out_sources)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  set(access "\\*\\(int16_t \\*\\)&buffer\\[size\\]")
  string(REGEX REPLACE "${access} = ([^;]+);" "astgrep_store_i16(&buffer[size], \\1);" text "${text}")
  string(REGEX REPLACE "${access}" "astgrep_load_i16(&buffer[size])" text "${text}")
  string(REPLACE "size < TREE_SITTER_SERIALIZATION_BUFFER_SIZE"
                 "size + 2 * sizeof(int16_t) <= TREE_SITTER_SERIALIZATION_BUFFER_SIZE" text "${text}")
  string(CONCAT prelude
    "/* Generated from ${source} by astgrep/grammars.cmake: unaligned accesses as byte copies, the state within its buffer. */\n"
    "#include <stdint.h>\n#include <string.h>\n"
    "static inline void astgrep_store_i16(char *at, int16_t v) { memcpy(at, &v, sizeof v); }\n"
    "static inline int16_t astgrep_load_i16(const char *at) { int16_t v; memcpy(&v, at, sizeof v); return v; }\n"
    "#line 1 \"${source}\"\n")
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/yaml_scanner_aligned.c)
  file(WRITE ${copy}.new "${prelude}${text}")
  file(COPY_FILE ${copy}.new ${copy} ONLY_IF_DIFFERENT)
  file(REMOVE ${copy}.new)
  set(list ${${out_sources}})
  list(REMOVE_ITEM list ${source})
  list(APPEND list ${copy})
  set(${out_sources} ${list} PARENT_SCOPE)
endfunction()

set(astgrep_grammar_objects "")
foreach(entry IN LISTS ASTGREP_GRAMMARS)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 gname)
  list(GET fields 1 gpackage)
  list(GET fields 2 gsrcdir)
  list(GET fields 3 gfiles)
  string(REPLACE "," ";" gfiles "${gfiles}")
  set(dir ${ASTGREP_NODE_MODULES}/${gpackage}/${gsrcdir})
  set(sources "")
  foreach(f IN LISTS gfiles)
    if(NOT EXISTS ${dir}/${f})
      message(FATAL_ERROR
        "astgrep: grammar source ${dir}/${f} is missing. The grammar packages are "
        "installed into node_modules/ by scripts/install-deps.sh; run it first.")
    endif()
    list(APPEND sources ${dir}/${f})
  endforeach()
  if(gname STREQUAL "yaml")
    astgrep_unaligned_fix(${dir}/scanner.c sources)
  endif()
  set(target astgrep_grammar_${gname})
  add_library(${target} OBJECT ${sources})
  target_include_directories(${target} PRIVATE ${dir})
  set_target_properties(${target} PROPERTIES
    C_STANDARD 11
    C_STANDARD_REQUIRED ON
    C_EXTENSIONS OFF
    POSITION_INDEPENDENT_CODE ON
    INTERPROCEDURAL_OPTIMIZATION OFF)
  target_compile_options(${target} PRIVATE -w -O2 -g0)
  if(BRACKWIN_FUZZ)
    # The parse tables are data: instrumenting them costs build time and finds nothing.
    # The hand-written scanners stay instrumented.
    set_source_files_properties(${dir}/parser.c TARGET_DIRECTORY ${target}
      PROPERTIES COMPILE_OPTIONS "-fno-sanitize=all")
  endif()
  list(APPEND astgrep_grammar_objects $<TARGET_OBJECTS:${target}>)
endforeach()

add_library(astgrep_grammars STATIC ${astgrep_grammar_objects})
set_target_properties(astgrep_grammars PROPERTIES LINKER_LANGUAGE C POSITION_INDEPENDENT_CODE ON)
target_link_libraries(astgrep_grammars PUBLIC PkgConfig::TREE_SITTER)
