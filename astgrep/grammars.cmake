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
  if((BRACKWIN_FUZZ OR BRACKWIN_SANITIZE) AND gname STREQUAL "yaml")
    # The YAML scanner saves its state with 16-bit stores at odd offsets of the
    # runtime's byte buffer, for every YAML text; x86 takes them as they are. We do not
    # patch grammars, so this one check is off for that file alone. (Its other fault,
    # writing past that buffer when nested deeply, is kept away by the search, which
    # refuses such text before parsing.)
    set_source_files_properties(${dir}/scanner.c TARGET_DIRECTORY ${target}
      PROPERTIES COMPILE_OPTIONS "-fno-sanitize=alignment")
  endif()
  list(APPEND astgrep_grammar_objects $<TARGET_OBJECTS:${target}>)
endforeach()

add_library(astgrep_grammars STATIC ${astgrep_grammar_objects})
set_target_properties(astgrep_grammars PROPERTIES LINKER_LANGUAGE C POSITION_INDEPENDENT_CODE ON)
target_link_libraries(astgrep_grammars PUBLIC PkgConfig::TREE_SITTER)
