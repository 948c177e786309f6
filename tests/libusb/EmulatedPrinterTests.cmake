# What the programs on emulated printers need: umockdev and libusb, the launcher that starts a
# program under umockdev's preload, the platform's sources as an object library (for programs
# that call a bus through its contract, platform::Bus, which libOstrelPlatform keeps to itself),
# and ostrel_add_umockdev_gtest(). Included by each folder that builds such programs (the libusb
# bus's tests, the bus contract); what is made once is made by the first.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET GLOBAL umockdev-1.0)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET GLOBAL libusb-1.0)

set(OSTREL_UMOCKDEV_LAUNCHER ${PROJECT_BINARY_DIR}/tests/libusb/run-under-umockdev.sh)

include_guard(GLOBAL)

# umockdev's preload must be loaded when the program starts; the launcher puts it there (after
# the sanitizer runtime when there is one) for the discovery of the tests and for each run.
set(OSTREL_PRELOAD_FIRST "")
set(sanitizer_runtime "")
if(OSTREL_SANITIZE)
  set(sanitizer_runtime libasan.so)
elseif(OSTREL_TSAN)
  set(sanitizer_runtime libtsan.so)
endif()
if(sanitizer_runtime)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${sanitizer_runtime}
                  OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(EXISTS "${runtime_path}")
    set(OSTREL_PRELOAD_FIRST "${runtime_path}:")
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/run-under-umockdev.sh.in ${OSTREL_UMOCKDEV_LAUNCHER} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                WORLD_EXECUTE)

# The platform's sources, for programs that link them instead of the shared library (and so
# without the library above it).
get_target_property(platform_sources OstrelPlatformObjects SOURCES)
add_library(ostrel_platform_for_libusb_tests OBJECT ${platform_sources})
target_include_directories(ostrel_platform_for_libusb_tests PUBLIC ${PROJECT_SOURCE_DIR}/include
                                                                   ${PROJECT_SOURCE_DIR}/src/platform)
target_link_libraries(ostrel_platform_for_libusb_tests PUBLIC Threads::Threads nlohmann_json::nlohmann_json
                                                              PkgConfig::LIBUSB)

# ostrel_add_umockdev_gtest(<name> <sources>... LINK <libraries>... [LABELS <labels>...]): one
# GoogleTest program on emulated printers, run under the preload; each test case its own ctest
# test (labelled "libusb;umockdev" unless told).
function(ostrel_add_umockdev_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK;LABELS")
  if(NOT arg_LABELS)
    set(arg_LABELS "libusb;umockdev")
  endif()
  set(emulation ${PROJECT_SOURCE_DIR}/tests/libusb)
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS} ${emulation}/EmulatedPrinter.cpp ${emulation}/EmulatedTestbed.cpp)
  target_link_libraries(${name} PRIVATE ${arg_LINK} GTest::gtest GTest::gmock_main PkgConfig::UMOCKDEV
                                        ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${emulation})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${OSTREL_UMOCKDEV_LAUNCHER})
  ostrel_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${arg_LABELS}")
endfunction()
