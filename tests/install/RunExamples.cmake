# Builds examples/ as a project of its own against the staged install and runs every example on
# the sample printer, with the output its comment promises.
#
#   -D PREFIX=<staged prefix>  -D WORK_DIR=<scratch directory, emptied first>
#   -D EXAMPLES_DIR=<examples>  -D C_COMPILER=<compiler>  -D CXX_COMPILER=<compiler>
#   -D FLAGS=<flags for compiling and linking>  -D GENERATOR=<CMake generator>
include(${CMAKE_CURRENT_LIST_DIR}/Common.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${WORK_DIR} -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${FLAGS} -Werror" "-DCMAKE_CXX_FLAGS=${FLAGS} -Werror" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR})

# What each example prints with --sample, which its comment shows too.
set(find_and_print_says "device 0 of 3A5C:0101: serial \"OST0001\" product \"Ostrel Desk Printer\"\n")
set(exchange_says "READY\n")
set(async_read_says "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;\n")
set(reset_controller_says "controller of 3A5C:0101 restarted\n")
foreach(example find_and_print exchange async_read reset_controller)
  run(${WORK_DIR}/${example} --sample OUTPUT_VARIABLE said)
  expect_equal("${example} --sample" "${said}" "${${example}_says}")
  file(GLOB source ${EXAMPLES_DIR}/${example}.c ${EXAMPLES_DIR}/${example}.cpp)
  file(READ ${source} text)
  string(STRIP "${${example}_says}" line)
  string(FIND "${text}" "${line}" commentAt)
  if(commentAt EQUAL -1)
    message(FATAL_ERROR "the comment of ${source} does not show what it prints: ${line}")
  endif()
endforeach()
message(STATUS "every example built on its own and ran on the sample printer")
