# Stages an install of the build tree into a fresh prefix, then builds the consumer against it
# twice, through find_package and through pkg-config, and runs both.
#
#   -D BUILD_DIR=<the project's build tree>  -D WORK_DIR=<scratch directory, emptied first>
#   -D CONSUMER_DIR=<tests/install/consumer>  -D C_COMPILER=<compiler>  -D C_FLAGS=<flags>
#   -D LIBDIR=<lib directory relative to the prefix>  -D GENERATOR=<CMake generator>
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
separate_arguments(flags UNIX_COMMAND "${C_FLAGS}")

# 1. find_package
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/with-cmake -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DOSTREL_EXPECTED_PREFIX=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/with-cmake)
run(${WORK_DIR}/with-cmake/consumer ${WORK_DIR}/with-cmake.log)

# 2. pkg-config
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs OstrelUsbXface
  RESULT_VARIABLE result OUTPUT_VARIABLE pkgFlags ERROR_VARIABLE pkgError OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config found no OstrelUsbXface: ${pkgError}")
endif()
foreach(expected "-I${prefix}/include" "-L${prefix}/${LIBDIR}" "-lOstrelUsbXface -lOstrelPlatform")
  string(FIND " ${pkgFlags} " " ${expected} " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "pkg-config gives '${pkgFlags}', without '${expected}'")
  endif()
endforeach()
separate_arguments(pkgFlagList UNIX_COMMAND "${pkgFlags}")
run(${C_COMPILER} ${flags} ${CONSUMER_DIR}/consumer.c ${pkgFlagList} -Wl,-rpath,${prefix}/${LIBDIR}
    -o ${WORK_DIR}/with-pkg-config)
run(${WORK_DIR}/with-pkg-config ${WORK_DIR}/with-pkg-config.log)

message(STATUS "the consumer built and ran through find_package and through pkg-config")
