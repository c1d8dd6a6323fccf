# Packs the FMU archive: modelDescription.xml, binaries/linux64/vorn_FMU_.so
# with the shared libraries it needs beyond the C and C++ runtimes, and the
# licence notices of the code it carries in documentation/licenses.
set(KIV_FMU_STAGE ${CMAKE_BINARY_DIR}/fmu-stage)
set(KIV_FMU_FILE ${CMAKE_BINARY_DIR}/vorn_FMU_.fmu)
set(KIV_FMU_BINARIES ${KIV_FMU_STAGE}/binaries/linux64)
find_program(KIV_PATCHELF patchelf)
if(NOT KIV_PATCHELF)
  set(KIV_PATCHELF "")
endif()
# A sanitized build's library needs the sanitizer runtimes, which the test
# executables bring; they are not packed.
set(KIV_FMU_EXTRA_SYSTEM)
if(KIV_SANITIZE OR KIV_BUILD_FUZZ)
  set(KIV_FMU_EXTRA_SYSTEM "libasan.so|libubsan.so")
endif()
string(REPLACE ";" "|" KIV_FMU_ARCHIVES "${KIV_STATIC_ARCHIVES}")
add_custom_command(
  OUTPUT ${KIV_FMU_FILE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KIV_FMU_STAGE} ${KIV_FMU_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIV_FMU_BINARIES} ${KIV_FMU_STAGE}/resources
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/fmu/modelDescription.xml ${KIV_FMU_STAGE}/modelDescription.xml
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vorn_FMU_> ${KIV_FMU_BINARIES}/vorn_FMU_.so
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:vorn_FMU_> -DDESTINATION=${KIV_FMU_BINARIES}
          -DLICENSES=${KIV_FMU_STAGE}/documentation/licenses "-DARCHIVES=${KIV_FMU_ARCHIVES}"
          "-DEXTRA_SYSTEM=${KIV_FMU_EXTRA_SYSTEM}" -DREADELF=${CMAKE_READELF} -DPATCHELF=${KIV_PATCHELF}
          -P ${CMAKE_SOURCE_DIR}/fmu/bundle_runtime.cmake
  COMMAND ${CMAKE_COMMAND} -E chdir ${KIV_FMU_STAGE} zip -q -r -X ${KIV_FMU_FILE} modelDescription.xml binaries
          documentation resources
  DEPENDS vorn_FMU_ ${CMAKE_SOURCE_DIR}/fmu/modelDescription.xml ${CMAKE_SOURCE_DIR}/fmu/bundle_runtime.cmake
  COMMENT "Packing vorn_FMU_.fmu"
  VERBATIM)
add_custom_target(vorn_FMU_fmu ALL DEPENDS ${KIV_FMU_FILE})
