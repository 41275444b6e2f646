# libFuzzer targets (preset "fuzz": clang with ASan + UBSan). Each
# tests/fuzz/<name>_fuzz.cpp becomes the program fuzz_<name>, run by
# scripts/fuzz.sh on its checked-in seed corpus tests/fuzz/corpus/<name>/.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz targets need clang (libFuzzer); use the fuzz preset")
endif()
file(GLOB QUILL_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
# All of them, and nothing else: what scripts/fuzz.sh builds.
add_custom_target(fuzz_targets)
foreach(src ${QUILL_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_executable(fuzz_${name} ${src})
  # Only the floors the targets call into (and, through them, the floors
  # below): the fuzz build then compiles neither the shell, the installer
  # nor Node.js management.
  target_link_libraries(fuzz_${name} PRIVATE quill_onboard quill_gateway quill_report quill_platform quill_common)
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets fuzz_${name})
endforeach()
