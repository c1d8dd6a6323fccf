# The FMI 2.0 host used by the end-to-end tests and by the run command.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

add_library(fmihost STATIC ${CMAKE_CURRENT_SOURCE_DIR}/host/fmuhost.cpp)
target_include_directories(fmihost PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(fmihost PUBLIC PkgConfig::LIBZIP EXPAT::EXPAT ${CMAKE_DL_LIBS})

add_executable(fmuhost ${CMAKE_CURRENT_SOURCE_DIR}/host/fmuhost_main.cpp)
target_link_libraries(fmuhost PRIVATE fmihost)

file(GLOB host_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/host/*_test.cpp)
if(host_tests)
  add_executable(test_host ${host_tests} ${CMAKE_CURRENT_SOURCE_DIR}/host/elf_reader.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/support/capture.cpp)
  target_include_directories(test_host PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # The end-to-end tests reach the slave only through the archive; the
  # runtime archive is linked for the capture helper's print hook only.
  target_link_libraries(test_host PRIVATE fmihost kivrt GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_host PRIVATE
    KIV_FIXTURES_DIR="${KIV_FIXTURES_DIR}"
    KIV_FMU_PATH="${KIV_FMU_FILE}"
    KIV_LIBRARY_PATH="$<TARGET_FILE:vorn_FMU_>"
    KIV_HOST_PATH="$<TARGET_FILE:fmuhost>")
  if(KIV_SANITIZE OR KIV_BUILD_FUZZ)
    target_compile_definitions(test_host PRIVATE KIV_SANITIZED_BUILD)
  endif()
  add_dependencies(test_host vorn_FMU_fmu fmuhost)
  gtest_discover_tests(test_host DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
