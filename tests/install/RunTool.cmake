# Runs the installed tool from the staged prefix without LD_LIBRARY_PATH. It carries the project's
# libraries and the C++ runtime in it: it loads neither, searches no RUNPATH, and nothing of the
# build tree.
#
#   -D PREFIX=<staged prefix>  -D BUILD_DIR=<the project's build tree>  -D VERSION=<project version>
include(${CMAKE_CURRENT_LIST_DIR}/Common.cmake)

set(tool ${PREFIX}/bin/ostrel-usb)
run(readelf -d ${tool} OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "\\((RUNPATH|RPATH)\\)")
  message(FATAL_ERROR "the installed tool has a RUNPATH it does not need:\n${dynamic}")
endif()
if(dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[(libOstrel[A-Za-z]*|libstdc\\+\\+)\\.so")
  message(FATAL_ERROR "the installed tool loads ${CMAKE_MATCH_1} instead of carrying it:\n${dynamic}")
endif()
string(FIND "${dynamic}" "${BUILD_DIR}" buildTreeAt)
if(NOT buildTreeAt EQUAL -1)
  message(FATAL_ERROR "the installed tool still searches the build tree:\n${dynamic}")
endif()

set(unset ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH)
run(${unset} ${tool} --version OUTPUT_VARIABLE version)
string(FIND "${version}" "${VERSION}" versionAt)
if(versionAt EQUAL -1)
  message(FATAL_ERROR "ostrel-usb --version says '${version}', not ${VERSION}")
endif()
run(${unset} ${tool} --sample exchange --vendor 3a5c --product 0101 --text STATUS? OUTPUT_VARIABLE answer)
expect_equal("ostrel-usb --sample exchange" "${answer}" "READY\n")
run(${unset} ${tool} --sample serial --vendor 3a5c --product 0101 OUTPUT_VARIABLE serial)
expect_equal("ostrel-usb --sample serial" "${serial}" "OST0001\n")
# The manual pages its help and hints name are installed beside it.
foreach(page share/man/man1/ostrel-usb.1 share/man/man5/ostrel-usb-simulator.5)
  if(NOT EXISTS ${PREFIX}/${page})
    message(FATAL_ERROR "the install lacks the manual page ${PREFIX}/${page}")
  endif()
endforeach()
message(STATUS "the installed tool ran from ${PREFIX}")
