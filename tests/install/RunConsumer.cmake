# Builds a user's C program against the staged install twice, through find_package and through
# pkg-config, and runs both; then a user's C++ program through find_package.
#
#   -D PREFIX=<staged prefix>  -D WORK_DIR=<scratch directory, emptied first>
#   -D CONSUMER_DIR=<tests/install/consumer>  -D CXX_CONSUMER_DIR=<tests/install/consumer-cxx>
#   -D C_COMPILER=<compiler>  -D CXX_COMPILER=<compiler>  -D C_FLAGS=<flags for both>
#   -D LIBDIR=<lib directory relative to the prefix>  -D GENERATOR=<CMake generator>
include(${CMAKE_CURRENT_LIST_DIR}/Common.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
separate_arguments(flags UNIX_COMMAND "${C_FLAGS}")

# 1. find_package
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/with-cmake -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DOSTREL_EXPECTED_PREFIX=${PREFIX}
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/with-cmake)
run(${WORK_DIR}/with-cmake/consumer ${WORK_DIR}/with-cmake.log)

# 2. pkg-config
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
# The installed file says the licence, as an SPDX identifier.
file(READ ${PREFIX}/${LIBDIR}/pkgconfig/OstrelUsbXface.pc pcText)
if(NOT pcText MATCHES "# SPDX-License-Identifier: Apache-2.0\n")
  message(FATAL_ERROR "the installed OstrelUsbXface.pc carries no SPDX licence identifier:\n${pcText}")
endif()
execute_process(COMMAND pkg-config --cflags --libs OstrelUsbXface
  RESULT_VARIABLE result OUTPUT_VARIABLE pkgFlags ERROR_VARIABLE pkgError OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config found no OstrelUsbXface: ${pkgError}")
endif()
foreach(expected "-I${PREFIX}/include" "-L${PREFIX}/${LIBDIR}" "-lOstrelUsbXface -lOstrelPlatform")
  string(FIND " ${pkgFlags} " " ${expected} " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "pkg-config gives '${pkgFlags}', without '${expected}'")
  endif()
endforeach()
separate_arguments(pkgFlagList UNIX_COMMAND "${pkgFlags}")
run(${C_COMPILER} ${flags} ${CONSUMER_DIR}/consumer.c ${pkgFlagList} -Wl,-rpath,${PREFIX}/${LIBDIR}
    -o ${WORK_DIR}/with-pkg-config)
run(${WORK_DIR}/with-pkg-config ${WORK_DIR}/with-pkg-config.log)

# 3. C++ through find_package. The project asks for C++14 with pedantic errors; the headers need
# C++17, which the package's targets must bring along as a usage requirement.
run(${CMAKE_COMMAND} -S ${CXX_CONSUMER_DIR} -B ${WORK_DIR}/cxx -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cxx)
run(${WORK_DIR}/cxx/consumer-cxx OUTPUT_VARIABLE cxxOutput)
expect_equal("the C++ consumer" "${cxxOutput}" "consumer-cxx: ok\n")

message(STATUS "the consumers built and ran through find_package and through pkg-config")
