include_guard(GLOBAL)
# The window with an observer that reports what it does and acts as a user
# would: the window tests' probe, built from the same shell library as the
# program's window. It exists only here; the shipped programs carry none of
# it (shipped.no_test_hooks). Included by the tests and the benchmarks.
if(TARGET quillomar_window_gtk)
  add_executable(quillomar-window-probe ${CMAKE_SOURCE_DIR}/tests/window_probe/gtk_window_probe.cpp)
  target_link_libraries(quillomar-window-probe PRIVATE quillomar_window_gtk)
  set_target_properties(quillomar-window-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helpers)
endif()
if(WIN32)
  add_executable(quillomar-probe ${CMAKE_SOURCE_DIR}/tests/window_probe/win32_window_probe.cpp
                                 ${CMAKE_SOURCE_DIR}/src/shell/win32/quillomar.rc)
  target_link_libraries(quillomar-probe PRIVATE quillomar_window)
  target_include_directories(quillomar-probe PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  # A GUI-subsystem program like quillomar.exe, whose window it is.
  target_link_options(quillomar-probe PRIVATE -mwindows)
  set_target_properties(quillomar-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helpers)
endif()
