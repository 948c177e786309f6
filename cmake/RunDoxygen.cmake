# Builds the HTML reference of the public headers with doxygen and fails on any warning, so that
# an undocumented public name (or a header without its @file comment) fails the build.
#
#   -D DOXYGEN=<doxygen>  -D DOXYFILE_IN=<docs/Doxyfile.in>  -D HEADERS=<dir of the headers>
#   -D MAINPAGE=<markdown file, or empty>  -D PAGES=<further markdown files it links to>
#   -D OUTPUT=<output directory, emptied first>
#   -D VERSION=<project version>
cmake_minimum_required(VERSION 3.25)

if(NOT DOXYGEN)
  message(FATAL_ERROR "doxygen was not found: install it (bash scripts/install-deps.sh) and configure again")
endif()

# Doxygen reports the undocumented members of a documented file only, so every header must be one.
file(GLOB_RECURSE headers ${HEADERS}/*.h)
if(NOT headers)
  message(FATAL_ERROR "no headers under ${HEADERS}")
endif()
set(undocumented_files "")
foreach(header IN LISTS headers)
  file(READ ${header} text)
  if(NOT text MATCHES "@file[ \t]")
    list(APPEND undocumented_files ${header})
  endif()
endforeach()
if(undocumented_files)
  list(JOIN undocumented_files "\n  " listed)
  message("headers without a @file comment:\n  ${listed}")
  message(FATAL_ERROR "every public header needs its @file comment")
endif()

file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
set(PROJECT_VERSION ${VERSION})
set(OSTREL_DOCS_OUTPUT ${OUTPUT})
set(OSTREL_DOCS_INPUT "${HEADERS}")
foreach(page IN LISTS MAINPAGE PAGES)
  string(APPEND OSTREL_DOCS_INPUT " ${page}")
endforeach()
set(OSTREL_DOCS_MAINPAGE "${MAINPAGE}")
get_filename_component(OSTREL_DOCS_STRIP ${HEADERS} DIRECTORY)
set(OSTREL_DOCS_STRIP_INC ${OSTREL_DOCS_STRIP})
if(MAINPAGE)
  get_filename_component(mainpage_dir ${MAINPAGE} DIRECTORY)
  string(APPEND OSTREL_DOCS_STRIP " ${mainpage_dir}")
endif()
set(OSTREL_DOCS_WARN_AS_ERROR FAIL_ON_WARNINGS)
set(OSTREL_DOCS_WARN_LOG ${OUTPUT}/warnings.log)
configure_file(${DOXYFILE_IN} ${OUTPUT}/Doxyfile @ONLY)

execute_process(COMMAND ${DOXYGEN} ${OUTPUT}/Doxyfile WORKING_DIRECTORY ${OUTPUT}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(READ ${OUTPUT}/warnings.log warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  # Printed as they are (a fatal error's text would be rewrapped), then the failure.
  message("${warnings}${errors}")
  message(FATAL_ERROR "doxygen failed (${result}): every public name needs its documentation")
endif()
if(NOT EXISTS ${OUTPUT}/html/index.html)
  message(FATAL_ERROR "doxygen wrote no ${OUTPUT}/html/index.html")
endif()
message(STATUS "the reference is in ${OUTPUT}/html/index.html")
