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

# velora_add_library(name DIRS dir... [EXCLUDE file...] LIBS lib...): a static library of every .cpp/.c/.S file
# in the folders, except the files named by EXCLUDE (base names, such as a program's entry file). A folder
# without sources yet makes no library, so the layout can fill in step by step.
function(velora_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;EXCLUDE" ${ARGN})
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
  # GoogleTest's header dominates the compile time of every test file; parse it once per executable.
  target_precompile_headers(${exe} PRIVATE <gtest/gtest.h>)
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
