# The HTML reference of the public headers: `cmake --build <build> --target docs` writes
# <build>/docs/reference/html/index.html (with docs/api.md as its first page). The same run is the
# test docs.reference, which fails on any doxygen warning.
find_program(OSTREL_DOXYGEN doxygen)
set(OSTREL_DOCS_COMMAND ${CMAKE_COMMAND}
  -DDOXYGEN=${OSTREL_DOXYGEN} -DDOXYFILE_IN=${PROJECT_SOURCE_DIR}/docs/Doxyfile.in
  -DHEADERS=${PROJECT_SOURCE_DIR}/include/OstrelUsbXface -DMAINPAGE=${PROJECT_SOURCE_DIR}/docs/api.md
  "-DPAGES=${PROJECT_SOURCE_DIR}/docs/simulator.md$<SEMICOLON>${PROJECT_SOURCE_DIR}/docs/real-printers.md"
  -DOUTPUT=${PROJECT_BINARY_DIR}/docs/reference -DVERSION=${PROJECT_VERSION}
  -P ${PROJECT_SOURCE_DIR}/cmake/RunDoxygen.cmake)
if(OSTREL_DOXYGEN)
  add_custom_target(docs COMMAND ${OSTREL_DOCS_COMMAND} VERBATIM)
endif()
