# Benchmark programs run by bench/run (preset "release" builds them; any
# other build with -DQUILLOMAR_BENCH=ON). They link the program's own
# libraries, so what they time is the code the program runs.
#   bench_transfer  the Node.js package download (with its progress events)
#                   and the SHA-256 digest, timed against curl and openssl
#   bench_screen    the wizard screen reading per console read (Google
#                   Benchmark) over the recorded runs in tests/fixtures/runs
#   quillomar-window-probe  the window with the tests' observer, which says
#                   when the page has loaded (bench/window.sh)
include(${CMAKE_SOURCE_DIR}/cmake/WindowProbe.cmake)
add_executable(bench_transfer ${CMAKE_SOURCE_DIR}/bench/transfer.cpp)
target_link_libraries(bench_transfer PRIVATE quillomar_core)

find_package(benchmark REQUIRED)
add_executable(bench_screen ${CMAKE_SOURCE_DIR}/bench/screen_reading.cpp)
target_link_libraries(bench_screen PRIVATE quillomar_core benchmark::benchmark)
target_include_directories(bench_screen PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(bench_screen PRIVATE
  QUILL_WIZARD_RUNS_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/runs")
