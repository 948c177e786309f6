# Installs the build tree into a fresh prefix, as `cmake --install <build> --prefix <prefix>`.
#
#   -D BUILD_DIR=<the project's build tree>  -D PREFIX=<prefix, emptied first>
include(${CMAKE_CURRENT_LIST_DIR}/Common.cmake)
file(REMOVE_RECURSE ${PREFIX})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
message(STATUS "installed into ${PREFIX}")
