# Test programs. Unit tests: tests/unit/**/*_test.cpp; integration tests:
# tests/integration/**/*_test.cpp with helper programs from
# tests/integration/helpers/*.cpp, with tests/support/*.cpp. Files ending in
# _posix_test.cpp or _win32_test.cpp, and support files ending in _posix.cpp
# or _win32.cpp, are built only for that platform.
include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # Debian's googletest package ships the sources; the cross build compiles them.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(QUILL_GTEST gtest gmock)
  set(QUILL_GTEST_MAIN gtest_main)
else()
  find_package(GTest REQUIRED)
  set(QUILL_GTEST GTest::gtest GTest::gmock)
  set(QUILL_GTEST_MAIN GTest::gtest_main)
endif()

function(quill_platform_filter var)
  set(files ${${var}})
  if(WIN32)
    list(FILTER files EXCLUDE REGEX "_posix(_test)?[.]cpp$")
  else()
    list(FILTER files EXCLUDE REGEX "_win32(_test)?[.]cpp$")
  endif()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# Helper programs the integration tests start as real child processes.
file(GLOB QUILL_HELPERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/integration/helpers/*.cpp)
set(QUILL_HELPER_TARGETS)
foreach(src ${QUILL_HELPERS})
  get_filename_component(name ${src} NAME_WE)
  if(name MATCHES "_win32$" AND NOT WIN32)
    continue()
  endif()
  if(name MATCHES "_posix$" AND WIN32)
    continue()
  endif()
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE quillomar_core)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helpers)
  list(APPEND QUILL_HELPER_TARGETS ${name})
endforeach()

# The folders a test program finds its fixtures and helpers in, compiled in
# (tests/support/helpers.hpp) so that it also passes when started by hand
# from any folder; the variables below override them.
function(quill_test_paths target)
  target_compile_definitions(${target} PRIVATE
    QUILL_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUILL_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

if(WIN32)
  # The scripted stand-in for the WebView2 runtime (tests/webview2_stand_in),
  # which the window tests put where a runtime is found.
  add_library(webview2_stand_in SHARED ${CMAKE_SOURCE_DIR}/tests/webview2_stand_in/webview2_stand_in.cpp)
  target_link_libraries(webview2_stand_in PRIVATE quill_base ole32 user32)
  set_target_properties(webview2_stand_in PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helpers)
  list(APPEND QUILL_HELPER_TARGETS webview2_stand_in)
endif()

include(${CMAKE_SOURCE_DIR}/cmake/WindowProbe.cmake)
if(TARGET quillomar-probe)
  list(APPEND QUILL_HELPER_TARGETS quillomar-probe)
endif()

set(QUILL_TEST_ENV
  "QUILL_HELPERS_DIR=${CMAKE_BINARY_DIR}/helpers"
  "QUILL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "QUILL_BINARY_DIR=${CMAKE_BINARY_DIR}")

file(GLOB_RECURSE QUILL_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
quill_platform_filter(QUILL_UNIT_TESTS)
file(GLOB QUILL_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
quill_platform_filter(QUILL_TEST_SUPPORT)
add_executable(unit_tests ${QUILL_UNIT_TESTS} ${QUILL_TEST_SUPPORT})
target_link_libraries(unit_tests PRIVATE quillomar_core ${QUILL_GTEST} ${QUILL_GTEST_MAIN})
if(WIN32)
  # The Windows window's rules that run without the WebView2 runtime.
  target_link_libraries(unit_tests PRIVATE quillomar_window)
endif()
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
quill_test_paths(unit_tests)
# The test framework and the JSON library are parsed once per test program
# instead of once per test file. Not under ccache: it cannot cache a file
# compiled with a precompiled header (without loosening its checks), and its
# cache saves more.
set(QUILL_TEST_PCH ON)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(QUILL_TEST_PCH OFF)
endif()
if(QUILL_TEST_PCH)
  target_precompile_headers(unit_tests PRIVATE <gtest/gtest.h> <nlohmann/json.hpp>)
endif()
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS unit ENVIRONMENT "${QUILL_TEST_ENV}")

file(GLOB_RECURSE QUILL_INTEGRATION_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/integration/*_test.cpp)
quill_platform_filter(QUILL_INTEGRATION_TESTS)
if(QUILL_INTEGRATION_TESTS)
  add_executable(integration_tests ${QUILL_INTEGRATION_TESTS} ${QUILL_TEST_SUPPORT})
  target_link_libraries(integration_tests PRIVATE quillomar_core ${QUILL_GTEST} ${QUILL_GTEST_MAIN})
  target_include_directories(integration_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(WIN32)
    # The version-information reads of the shipped programs.
    target_link_libraries(integration_tests PRIVATE version)
  endif()
  quill_test_paths(integration_tests)
  if(QUILL_TEST_PCH)
    target_precompile_headers(integration_tests REUSE_FROM unit_tests)
  endif()
  if(QUILL_HELPER_TARGETS)
    add_dependencies(integration_tests ${QUILL_HELPER_TARGETS} quillomar)
    if(TARGET quillomar-cli)
      add_dependencies(integration_tests quillomar-cli)
    endif()
  endif()
  gtest_discover_tests(integration_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS integration TIMEOUT 300 ENVIRONMENT "${QUILL_TEST_ENV}")
endif()

# gtest_discover_tests keeps only the first entry of a list-valued ENVIRONMENT
# (CMake 3.25 re-splits it), so the variables are set on every discovered
# test by an include that runs after the discovery includes.
file(WRITE ${CMAKE_BINARY_DIR}/quill_test_env.cmake
  "foreach(quill_list unit_tests_TESTS integration_tests_TESTS)\n"
  "  if(\${quill_list})\n"
  "    set_tests_properties(\${\${quill_list}} PROPERTIES ENVIRONMENT \"${QUILL_TEST_ENV}\")\n"
  "  endif()\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/quill_test_env.cmake)

# Tests side by side start longest first. CTest takes the order from the
# times of the previous run, which a new build folder does not have; then
# the tests that take tens of seconds (most under the sanitizers) would
# start in the order of the files and the last of them run on alone. These
# are given a cost instead.
set(QUILL_LONG_TESTS "^(Recorded/)?SplitAnywhere|LargeOutputOnBothPipes|OutputStreamsToTheSink|TenMegabytesOfOutput|^InstallCli[.]|^GatewayLaunch[.]|^SampleWizardRun[.]|^Sample/GatewayFallback[.]")
file(WRITE ${CMAKE_BINARY_DIR}/quill_test_cost.cmake
  "foreach(quill_test IN LISTS unit_tests_TESTS integration_tests_TESTS)\n"
  "  if(quill_test MATCHES \"${QUILL_LONG_TESTS}\")\n"
  "    set_tests_properties(\"\${quill_test}\" PROPERTIES COST 100)\n"
  "  endif()\n"
  "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/quill_test_cost.cmake)

if(CMAKE_CROSSCOMPILING)
  # The Wine prefix beside the test programs (where cmake/wine-run.sh looks
  # for it) is made by the build, so that neither test discovery nor the
  # first test pays for the set-up or can time out on it. The wrapper would
  # still make it on demand.
  set(QUILL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  add_custom_command(OUTPUT ${QUILL_WINEPREFIX}/.quill-ready
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh --prepare ${QUILL_WINEPREFIX}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh
    COMMENT "Setting up the Wine prefix for the tests"
    VERBATIM)
  add_custom_target(wine_prefix ALL DEPENDS ${QUILL_WINEPREFIX}/.quill-ready)

  # The same program as a Chinese Windows: Wine takes code page 936 from the
  # locale (generated by scripts/setup.sh). The tests that need it skip
  # themselves in the ordinary run; the console companion's Chinese output
  # into a console is checked again here, where the console's code page is 936.
  add_test(NAME win32.chinese_windows COMMAND integration_tests
    --gtest_filter=ChineseWindows.*:Entry.ConsoleCompanionWritesChineseIntoAConsoleAndUtf8IntoAPipe)
  set_tests_properties(win32.chinese_windows PROPERTIES LABELS integration FIXTURES_REQUIRED wine
    ENVIRONMENT "${QUILL_TEST_ENV};LANG=zh_CN.UTF-8;LC_ALL=zh_CN.UTF-8")

  # After the last test, end the Wine server and whatever a test left
  # running (detached programs, children past a time-out).
  add_test(NAME wine_stop COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh --stop ${QUILL_WINEPREFIX})
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS "unit;integration")
  file(WRITE ${CMAKE_BINARY_DIR}/quill_wine_fixture.cmake
    "foreach(quill_list unit_tests_TESTS integration_tests_TESTS)\n"
    "  if(\${quill_list})\n"
    "    set_tests_properties(\${\${quill_list}} PROPERTIES FIXTURES_REQUIRED wine)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/quill_wine_fixture.cmake)
endif()

# No source includes a header from a higher floor (the per-floor libraries
# catch most such includes at link time; this catches the rest).
if(NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME layers.includes_point_down
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/layers/check_layers.py ${CMAKE_SOURCE_DIR})
  set_tests_properties(layers.includes_point_down PROPERTIES LABELS unit)
endif()

# The whole install run in the loopback sandbox (native build only: it runs
# the Linux program against real Node.js, npm and a local registry server).
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME e2e.sandbox_install
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/install_e2e.sh $<TARGET_FILE:quillomar> ${CMAKE_BINARY_DIR}/e2e-install)
  set_tests_properties(e2e.sandbox_install PROPERTIES LABELS e2e TIMEOUT 1500 RUN_SERIAL TRUE)
endif()

# The page: its state rules under Node's test runner, and the page itself in
# Debian's chromium through `quillomar serve` (playwright-core from
# tests/page/package.json, installed by scripts/setup.sh). Screenshots of the
# page's five looks land in page-screenshots/ of the build folder.
if(NOT CMAKE_CROSSCOMPILING)
  # The browser tests' back end: the page server of `quillomar serve` with
  # the status and install commands replayed from a script, and routes that
  # steer the replay. A program of its own, so that none of it ships.
  add_executable(quillomar-scripted-serve ${CMAKE_SOURCE_DIR}/tests/page/scripted_serve/main.cpp
    ${CMAKE_SOURCE_DIR}/tests/page/scripted_serve/scripted_back_end.cpp)
  target_link_libraries(quillomar-scripted-serve PRIVATE quillomar_core)
  set_target_properties(quillomar-scripted-serve PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helpers)
  set(QUILL_PAGE_ENV
    "QUILLOMAR_BIN=$<TARGET_FILE:quillomar>"
    "QUILLOMAR_SCRIPTED_SERVE_BIN=$<TARGET_FILE:quillomar-scripted-serve>"
    "QUILL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/page-screenshots")
  add_test(NAME page.state COMMAND node --test ${CMAKE_SOURCE_DIR}/tests/page/state.test.mjs)
  add_test(NAME page.serve_security COMMAND node --test ${CMAKE_SOURCE_DIR}/tests/page/serve_security.test.mjs)
  add_test(NAME page.browser COMMAND node --test ${CMAKE_SOURCE_DIR}/tests/page/browser.test.mjs)
  set_tests_properties(page.state page.serve_security page.browser PROPERTIES
    LABELS page ENVIRONMENT "${QUILL_PAGE_ENV}" TIMEOUT 300)
  set_tests_properties(page.browser PROPERTIES RUN_SERIAL TRUE)
  add_test(NAME e2e.page_install
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/page_install_e2e.sh $<TARGET_FILE:quillomar> ${CMAKE_BINARY_DIR}/e2e-page)
  set_tests_properties(e2e.page_install PROPERTIES LABELS "e2e;page" TIMEOUT 1800 RUN_SERIAL TRUE
    ENVIRONMENT "${QUILL_PAGE_ENV}")
endif()

# The GTK window on a virtual X server, each test on its own session bus
# (the one-instance rule lives there). Needs Xvfb and dbus-run-session
# (scripts/setup.sh installs both).
if(QUILLOMAR_WINDOW STREQUAL "GTK")
  foreach(mode window single no-display interrupt reload)
    add_test(NAME gui.${mode}
      COMMAND dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/gui/window_smoke.sh ${mode}
              $<TARGET_FILE:quillomar> ${CMAKE_BINARY_DIR}/gui $<TARGET_FILE:quillomar-window-probe>)
    set_tests_properties(gui.${mode} PROPERTIES LABELS gui TIMEOUT 300)
  endforeach()
  # A whole install run started from the window's button in the sandbox.
  add_test(NAME e2e.window_install
    COMMAND dbus-run-session -- bash ${CMAKE_SOURCE_DIR}/tests/e2e/window_install_e2e.sh
            $<TARGET_FILE:quillomar> ${CMAKE_BINARY_DIR}/e2e-window $<TARGET_FILE:quillomar-window-probe>)
  set_tests_properties(e2e.window_install PROPERTIES LABELS "e2e;gui" TIMEOUT 1800 RUN_SERIAL TRUE)
endif()

# Whole runs of the Windows program under Wine in a loopback sandbox (see
# tests/wine-e2e/README.md). One scenario per test; the prepare test makes
# the Node.js folders, the MSI and the Wine prefix every scenario copies.
# Each scenario has its own copy of that prefix (its own wineserver), its
# own sandbox on free ports and its own folder, so they run side by side:
# most of a run is waiting on Wine's process starts and on the program's
# readiness checks. The longest come first (COST), so that a short one fills
# the gap beside them rather than a long one starting last.
if(CMAKE_CROSSCOMPILING)
  add_executable(powershell_stand_in ${CMAKE_SOURCE_DIR}/tests/wine-e2e/shims/powershell_stand_in.cpp)
  target_link_options(powershell_stand_in PRIVATE -static)
  set_target_properties(powershell_stand_in PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helpers)
  add_dependencies(integration_tests powershell_stand_in)
  set(QUILL_WINE_E2E ${CMAKE_SOURCE_DIR}/tests/wine-e2e/wine_e2e.sh)
  add_test(NAME wine_e2e.prepare
    COMMAND bash ${QUILL_WINE_E2E} prepare $<TARGET_FILE:quillomar> ${CMAKE_BINARY_DIR}/wine-e2e)
  set_tests_properties(wine_e2e.prepare PROPERTIES LABELS wine-e2e TIMEOUT 600 RUN_SERIAL TRUE
    FIXTURES_SETUP wine_e2e)
  # Scenario and its seconds when run alone (the order for a first run).
  foreach(scenario_cost fresh:107 user-install:99 repair:99 direct:87 user-install-bad-zip:12
                        repair-invalid-msi:21 status-configured:19 status-installed-only:18
                        window-close-npm:16 status-not-installed:5)
    string(REPLACE ":" ";" scenario_cost ${scenario_cost})
    list(GET scenario_cost 0 scenario)
    list(GET scenario_cost 1 cost)
    add_test(NAME wine_e2e.${scenario}
      COMMAND bash ${QUILL_WINE_E2E} ${scenario} $<TARGET_FILE:quillomar> ${CMAKE_BINARY_DIR}/wine-e2e)
    set_tests_properties(wine_e2e.${scenario} PROPERTIES LABELS wine-e2e TIMEOUT 600 COST ${cost}
      FIXTURES_REQUIRED wine_e2e)
  endforeach()
endif()

# The shipped programs carry no test hook (tests/shipped/no-test-hooks.sh
# lists the texts that betray one). The check is itself checked: it must
# name a hook in the browser tests' scripted server, which is built with one.
# Labelled integration: building integration_tests builds every program
# these read, also in the builds that build nothing else.
if(CMAKE_CROSSCOMPILING)
  set(QUILL_SHIPPED $<TARGET_FILE:quillomar> $<TARGET_FILE:quillomar-cli>)
else()
  set(QUILL_SHIPPED $<TARGET_FILE:quillomar>)
  if(TARGET quillomar-window)
    list(APPEND QUILL_SHIPPED $<TARGET_FILE:quillomar-window>)
  endif()
endif()
add_test(NAME shipped.no_test_hooks COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shipped/no-test-hooks.sh ${QUILL_SHIPPED})
set_tests_properties(shipped.no_test_hooks PROPERTIES LABELS integration)
if(TARGET quillomar-scripted-serve)
  add_test(NAME shipped.no_test_hooks_finds_a_hook
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shipped/no-test-hooks.sh $<TARGET_FILE:quillomar-scripted-serve>)
  add_dependencies(integration_tests quillomar-scripted-serve)
  set_tests_properties(shipped.no_test_hooks_finds_a_hook PROPERTIES LABELS integration
    PASS_REGULAR_EXPRESSION "quillomar-scripted-serve carries \"/script/continue\"")
endif()
