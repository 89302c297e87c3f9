# Helpers that turn the folder layout into libraries and test executables.

# Flags for product code: no exceptions, no RTTI, and `new` that may return null (-fcheck-new makes g++ test
# the result before running a constructor).
set(VELORA_PRODUCT_FLAGS -fno-exceptions -fno-rtti -fcheck-new -Wall -Wextra -Werror=format)

# Shared public test corpora live beside the repository, never inside it: shared/testdata next to the
# checkout or next to a folder holding it (for an extra git worktree or a clone of a local checkout, also
# next to the checkout it belongs to or was cloned from), or wherever
# VELORA_SHARED_TESTDATA (a cache variable, or the environment variable of that name) points.
set(VELORA_SHARED_TESTDATA "$ENV{VELORA_SHARED_TESTDATA}" CACHE PATH "Folder of the shared public test corpora")
if(NOT VELORA_SHARED_TESTDATA)
  set(checkouts "${CMAKE_SOURCE_DIR}")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-common-dir
                    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE common_dir
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
    if(git_result EQUAL 0 AND common_dir)
      get_filename_component(main_checkout "${common_dir}" DIRECTORY)
      list(APPEND checkouts "${main_checkout}")
    endif()
    # A clone of a local checkout: the corpora beside the checkout it was cloned from.
    execute_process(COMMAND "${GIT_EXECUTABLE}" config --get remote.origin.url
                    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE origin_url
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
    if(git_result EQUAL 0 AND origin_url MATCHES "^/" AND IS_DIRECTORY "${origin_url}")
      list(APPEND checkouts "${origin_url}")
    endif()
  endif()
  # "shared" beside the checkout, or beside a folder holding it.
  foreach(checkout IN LISTS checkouts)
    get_filename_component(folder "${checkout}" ABSOLUTE)
    while(folder AND NOT VELORA_SHARED_TESTDATA)
      get_filename_component(parent "${folder}" DIRECTORY)
      if(EXISTS "${parent}/shared/testdata")
        set(VELORA_SHARED_TESTDATA "${parent}/shared/testdata")
      endif()
      if(parent STREQUAL folder)
        break()
      endif()
      set(folder "${parent}")
    endwhile()
    if(VELORA_SHARED_TESTDATA)
      break()
    endif()
  endforeach()
  if(NOT VELORA_SHARED_TESTDATA)
    message(WARNING "Shared test corpora not found beside the checkout; set VELORA_SHARED_TESTDATA. "
                    "Tests that read them will fail.")
  endif()
endif()

# The layer graph is stated once, by the velora_add_library calls: their order is the build order, and each
# library's LIBS may name only libraries declared before it. CMake writes the graph into the build folder as
# velora-layers.json, which the include check (tools/check-include-layers.py) reads: for each library in build
# order, its folders and every library below it (those it links, directly or through another).
set(VELORA_LAYER_TABLE "${CMAKE_BINARY_DIR}/velora-layers.json")

# velora_add_library(name DIRS dir... [EXCLUDE file...] LIBS lib...): a static library of every .cpp/.c/.S file
# in the folders, except the files named by EXCLUDE (base names, such as a program's entry file). A folder
# without sources yet makes no library, so the layout can fill in step by step. A framework library in LIBS
# that was not declared before this one stops the configuration: a library builds only on those below it.
function(velora_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;EXCLUDE" ${ARGN})
  velora_record_layer(${name} DIRS ${ARG_DIRS} LIBS ${ARG_LIBS})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.c"
         "${CMAKE_SOURCE_DIR}/${dir}/*.S")
    foreach(excluded IN LISTS ARG_EXCLUDE)
      list(FILTER found EXCLUDE REGEX "/${excluded}$")
    endforeach()
    list(APPEND sources ${found})
  endforeach()
  set_property(GLOBAL PROPERTY VELORA_DIRS_${name} "${ARG_DIRS}")
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VELORA_PRODUCT_FLAGS}>)
  set(libs "")
  foreach(lib IN LISTS ARG_LIBS)
    if(TARGET ${lib} OR lib MATCHES "::" OR NOT lib MATCHES "^(velora|folvia)_")
      list(APPEND libs ${lib})
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ${libs})
endfunction()

# velora_record_layer(name DIRS dir... LIBS lib...): adds |name| to the layer graph with its folders and the
# closure of the framework libraries it links; the first call has the table written once every library is
# declared.
function(velora_record_layer name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  get_property(declared GLOBAL PROPERTY VELORA_LAYER_ORDER)
  if(name IN_LIST declared)
    message(FATAL_ERROR "velora_add_library(${name}) is declared twice")
  endif()
  set(below "")
  foreach(lib IN LISTS ARG_LIBS)
    if(NOT lib MATCHES "^(velora|folvia)_")
      continue()
    endif()
    if(NOT lib IN_LIST declared)
      message(FATAL_ERROR "${name} links ${lib}, which is not declared before it: a library may link only the "
                          "libraries below it in the build order")
    endif()
    get_property(lib_below GLOBAL PROPERTY VELORA_LAYER_BELOW_${lib})
    list(APPEND below ${lib} ${lib_below})
  endforeach()
  # Kept in build order, so the table reads the same on every run.
  set(ordered "")
  foreach(lib IN LISTS declared)
    if(lib IN_LIST below)
      list(APPEND ordered ${lib})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY VELORA_LAYER_BELOW_${name} "${ordered}")
  set_property(GLOBAL PROPERTY VELORA_LAYER_DIRS_${name} "${ARG_DIRS}")
  if(NOT declared)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velora_write_layer_table)
  endif()
  set_property(GLOBAL APPEND PROPERTY VELORA_LAYER_ORDER ${name})
endfunction()

# velora_json_list(out item...): the items as a JSON array of strings (names and folders need no escaping).
function(velora_json_list out)
  set(items "")
  foreach(item IN LISTS ARGN)
    list(APPEND items "\"${item}\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

# velora_write_layer_table(): writes VELORA_LAYER_TABLE, rewriting it only when the graph changed.
function(velora_write_layer_table)
  get_property(order GLOBAL PROPERTY VELORA_LAYER_ORDER)
  set(entries "")
  foreach(name IN LISTS order)
    get_property(dirs GLOBAL PROPERTY VELORA_LAYER_DIRS_${name})
    get_property(below GLOBAL PROPERTY VELORA_LAYER_BELOW_${name})
    velora_json_list(dirs_json ${dirs})
    velora_json_list(below_json ${below})
    list(APPEND entries "    {\"name\": \"${name}\", \"folders\": ${dirs_json}, \"below\": ${below_json}}")
  endforeach()
  list(JOIN entries ",\n" body)
  file(CONFIGURE OUTPUT "${VELORA_LAYER_TABLE}" CONTENT "{\n  \"libraries\": [\n${body}\n  ]\n}\n" @ONLY)
endfunction()

# Extra compile flags for the test programs' own code (tests, test helpers), after the build type's: test.sh
# builds it with line tables only, which sanitizer reports, backtraces and addr2line need, and the release
# build at -O1, for about a third less compile time; the libraries under test keep the build type's flags.
set(VELORA_TEST_CODE_FLAGS "" CACHE STRING "Extra compile flags of the test programs (a list)")
# Test files compiled together in one translation unit of a test program (1: each file alone).
set(VELORA_TEST_UNITY_BATCH 8 CACHE STRING "Test files compiled together in one translation unit (1: none)")

# velora_add_tests(library): one GoogleTest executable from tests/<each folder of the library>/*.cpp.
# Test suites named *Peer* talk to a local peer or Debian tool and are labelled `peer`; suites named *Gui* need a
# display and are labelled `gui`; everything else is `unit`.
function(velora_add_tests name)
  if(NOT TARGET ${name})
    return()
  endif()
  get_property(dirs GLOBAL PROPERTY VELORA_DIRS_${name})
  set(sources "")
  foreach(dir IN LISTS dirs)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  # The sanitizer build runs the unit tests only; the peer and gui test files (which hold only *Peer* and *Gui*
  # suites) are left out of it so it compiles a fifth less.
  if(VELORA_SANITIZE)
    list(FILTER sources EXCLUDE REGEX "(Peer|Gui)Test\\.cpp$")
  endif()
  if(NOT sources)
    return()
  endif()
  set(exe ${name}_tests)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${name} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${exe} PRIVATE ${VELORA_TEST_CODE_FLAGS})
  # GoogleTest's header dominates the compile time of every test file; parse it once per executable.
  target_precompile_headers(${exe} PRIVATE <gtest/gtest.h>)
  # Test files are compiled in batches, one translation unit each, so the headers, GoogleTest's templates and
  # the standard library's instantiations they share are compiled once per batch rather than once per file
  # (less than half the compile time). The files of one program therefore share one anonymous namespace and
  # see each other's using-directives: a helper of a test file needs a name of its own in its program.
  if(VELORA_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                          UNITY_BUILD_BATCH_SIZE ${VELORA_TEST_UNITY_BATCH})
  endif()
  # The test programs always check VAssert conditions in the code they compile themselves (tests, headers).
  target_compile_definitions(${exe} PRIVATE VELORA_ASSERTS=1 VELORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             VELORA_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
                             VELORA_SHARED_TESTDATA="${VELORA_SHARED_TESTDATA}")
  gtest_discover_tests(${exe} TEST_FILTER "-*Peer*:*Gui*" PROPERTIES LABELS unit TEST_LIST ${exe}_unit
                       DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${exe} TEST_FILTER "*Peer*" PROPERTIES LABELS peer TEST_LIST ${exe}_peer
                       DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${exe} TEST_FILTER "*Gui*" PROPERTIES LABELS gui TEST_LIST ${exe}_gui
                       DISCOVERY_TIMEOUT 60)
endfunction()

# velora_npm_ci(marker_var packages_dir deps_dir comment): installs the npm packages that package.json and
# package-lock.json in |packages_dir| pin into |deps_dir|/node_modules at build time (npm ci, install scripts
# off), again only when the lock file changes; sets |marker_var| to a file that exists only after a complete
# install (npm ci empties node_modules first), for targets to depend on.
function(velora_npm_ci marker_var packages_dir deps_dir comment)
  find_program(VELORA_NPM npm REQUIRED)
  set(marker "${deps_dir}/node_modules/.velora-installed")
  add_custom_command(
    OUTPUT "${marker}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${deps_dir}"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${packages_dir}/package.json" "${packages_dir}/package-lock.json"
            "${deps_dir}/"
    COMMAND "${VELORA_NPM}" ci --prefix "${deps_dir}" --ignore-scripts --no-audit --no-fund --prefer-offline
            --loglevel=error
    COMMAND "${CMAKE_COMMAND}" -E touch "${marker}"
    DEPENDS "${packages_dir}/package.json" "${packages_dir}/package-lock.json"
    COMMENT "${comment}"
    VERBATIM)
  set(${marker_var} "${marker}" PARENT_SCOPE)
endfunction()

# Generated test corpora that several test cases read are made once per ctest run rather than once per test
# process: a CTest fixture whose setup test runs the generator into a fresh folder and whose cleanup test removes
# it. The folders sit in one folder of this build's own under the temporary folder (named from a hash of the build
# folder, so that two builds never share one); a test finds its corpus through the environment variable
# VELORA_CORPUS_<KEY> (tests/ReadyCorpus.h), and a test program run without ctest makes its own.
if(DEFINED ENV{TMPDIR} AND NOT "$ENV{TMPDIR}" STREQUAL "")
  set(velora_corpora_tmp "$ENV{TMPDIR}")
else()
  set(velora_corpora_tmp "/tmp")
endif()
string(SHA256 velora_corpora_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${velora_corpora_hash}" 0 16 velora_corpora_hash)
set(VELORA_TEST_CORPORA "${velora_corpora_tmp}/velora-corpora-${velora_corpora_hash}"
    CACHE INTERNAL "Folder of the corpora that one ctest run shares")

# velora_corpus_key(out generator args): the key of a corpus, as ReadyCorpusFolder computes it: the generator's
# name without .py and its arguments, upper case, each run of other characters than letters and digits one "_".
function(velora_corpus_key out generator)
  get_filename_component(stem "${generator}" NAME_WE)
  string(JOIN " " key "${stem}" ${ARGN})
  string(TOUPPER "${key}" key)
  string(REGEX REPLACE "[^A-Z0-9]+" "_" key "${key}")
  string(REGEX REPLACE "^_|_$" "" key "${key}")
  set(${out} "${key}" PARENT_SCOPE)
endfunction()

# velora_test_corpus(library GENERATOR script [ARGS arg...] TESTS name...): the tests of |library|'s test program
# named by TESTS (a suite, or Suite.Case) read the corpus that tests/|script| makes with ARGS.
function(velora_test_corpus name)
  cmake_parse_arguments(ARG "" "GENERATOR" "ARGS;TESTS" ${ARGN})
  set(exe ${name}_tests)
  if(NOT TARGET ${exe})
    return()
  endif()
  velora_corpus_key(key "${ARG_GENERATOR}" ${ARG_ARGS})
  set(folder "${VELORA_TEST_CORPORA}/${key}")
  set(fixture "TestCorpus.${key}")
  # The setup and cleanup carry the labels of the tests that read the corpus, so that a run of one label
  # makes only the corpora it reads (CTest adds a fixture's setup to a run that needs it in any case).
  set(labels "")
  set(patterns "")
  foreach(test IN LISTS ARG_TESTS)
    if(test MATCHES "Peer")
      list(APPEND labels peer)
    elseif(test MATCHES "Gui")
      list(APPEND labels gui)
    else()
      list(APPEND labels unit)
    endif()
    string(REPLACE "." "\\\\." pattern "${test}")
    if(test MATCHES "\\.")
      list(APPEND patterns "^${pattern}$")
    else()
      list(APPEND patterns "^${pattern}\\\\.")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES labels)
  if(NOT TEST ${fixture}.Make)
    add_test(NAME ${fixture}.Make
             COMMAND ${CMAKE_SOURCE_DIR}/tools/test-corpus.sh make "${folder}"
                     "${CMAKE_SOURCE_DIR}/tests/${ARG_GENERATOR}" ${ARG_ARGS})
    add_test(NAME ${fixture}.Remove COMMAND ${CMAKE_SOURCE_DIR}/tools/test-corpus.sh remove "${folder}")
    set_tests_properties(${fixture}.Make PROPERTIES FIXTURES_SETUP ${fixture} LABELS "${labels}"
                         ENVIRONMENT "VELORA_SHARED_TESTDATA=${VELORA_SHARED_TESTDATA}")
    set_tests_properties(${fixture}.Remove PROPERTIES FIXTURES_CLEANUP ${fixture} LABELS "${labels}")
  endif()
  # The test cases exist only once the program has listed them, so the properties are set by a script that
  # CTest reads after the list (see velora_write_corpus_rules).
  list(JOIN patterns "|" regex)
  string(CONCAT rule "  if(test MATCHES \"${regex}\")\n"
                      "    list(APPEND fixtures ${fixture})\n"
                      "    list(APPEND environment \"VELORA_CORPUS_${key}=${folder}\")\n"
                      "  endif()\n")
  set_property(GLOBAL APPEND_STRING PROPERTY VELORA_CORPUS_RULES_${exe} "${rule}")
  get_property(programs GLOBAL PROPERTY VELORA_CORPUS_PROGRAMS)
  if(NOT programs)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velora_write_corpus_rules)
  endif()
  if(NOT exe IN_LIST programs)
    set_property(GLOBAL APPEND PROPERTY VELORA_CORPUS_PROGRAMS ${exe})
  endif()
endfunction()

# velora_write_corpus_rules(): writes, for each test program with corpora, the script that gives its listed test
# cases the fixtures and environment of the corpora they read, and has CTest read it after the lists of
# gtest_discover_tests.
function(velora_write_corpus_rules)
  get_property(programs GLOBAL PROPERTY VELORA_CORPUS_PROGRAMS)
  foreach(exe IN LISTS programs)
    get_property(rules GLOBAL PROPERTY VELORA_CORPUS_RULES_${exe})
    set(script "${CMAKE_BINARY_DIR}/${exe}_corpora.cmake")
    file(WRITE "${script}"
         "foreach(test IN LISTS ${exe}_unit ${exe}_peer ${exe}_gui)\n"
         "  set(fixtures \"\")\n"
         "  set(environment \"\")\n"
         "${rules}"
         "  if(fixtures)\n"
         "    set_tests_properties(\"\${test}\" PROPERTIES FIXTURES_REQUIRED \"\${fixtures}\"\n"
         "                         ENVIRONMENT \"\${environment}\")\n"
         "  endif()\n"
         "endforeach()\n")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endforeach()
endfunction()
