#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows build, and runs
# every test tier: unit, integration and e2e natively, unit and integration
# under ASan/UBSan and under TSan, the fuzz targets for 30 s each, the same
# under Wine; the program's own code is also built with the strict warning
# set as errors.
#
# Each tier prints its wall-clock seconds as it ends, and a table of all of
# them closes the run (also when a tier fails), so that a slow tier shows
# itself. Each build builds only the programs its tiers run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tier_names=()
tier_secs=()
tier_name=
tier_start=0

# tier NAME: ends the tier that is running and starts the next.
tier() {
  tier_end
  tier_name=$1
  tier_start=$SECONDS
  echo "=== $1"
}

tier_end() {
  [ -n "$tier_name" ] || return 0
  local secs=$((SECONDS - tier_start))
  tier_names+=("$tier_name")
  tier_secs+=("$secs")
  echo "--- $tier_name: ${secs} s"
  tier_name=
}

summary() {
  local status=$? failed= i
  [ $status -eq 0 ] || failed=$tier_name
  tier_end
  echo "=== Time per tier"
  for i in "${!tier_names[@]}"; do
    printf '%6d s  %s\n' "${tier_secs[$i]}" "${tier_names[$i]}"
  done
  printf '%6d s  total%s\n' "$SECONDS" "${failed:+ (failed in: $failed)}"
  return $status
}
trap summary EXIT

tier "Set-up (packages, sandbox packages)"
bash scripts/setup.sh
# The registry packages the sandboxes are made from (the Linux and Windows
# Node.js builds, npm) are fetched here, as set-up: the tests themselves
# then send traffic only to loopback.
bash scripts/sandbox/fetch.sh >/dev/null
bash tests/wine-e2e/make-node-win.sh build/windows/wine-e2e/nodewin >/dev/null

# The Linux build is also the strict build: the program's own code with the
# strict warning set as errors (as the strict preset builds it), so that it
# is compiled once for both.
tier "Linux build (the program's own code with strict warnings as errors)"
cmake --preset linux -DQUILLOMAR_STRICT=ON >/dev/null
cmake --build --preset linux

# The unit and integration tests run four at a time: most of their time is
# spent waiting (on child programs, the sample wizard's pauses, readiness
# checks), so two at a time kept one of the two cores idle. Each takes its
# own ports, folders and processes, so none needs another out of the way.
ctest_jobs=4

tier "Linux tests: unit, integration"
ctest --preset linux -L 'unit|integration' -j$ctest_jobs

tier "Linux tests: e2e, page, gui"
ctest --preset linux -LE 'unit|integration'

# The sanitizer tiers run the unit and integration tests only: their builds
# leave out the window (see CMakePresets.json) and build just those test
# programs with what they start.
tier "Sanitizer build (ASan + UBSan)"
cmake --preset asan >/dev/null
cmake --build --preset asan --target unit_tests integration_tests

tier "Sanitizer tests (ASan + UBSan): unit, integration"
ctest --preset asan -L 'unit|integration' -j$ctest_jobs

tier "Sanitizer build (ThreadSanitizer)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target unit_tests integration_tests

tier "ThreadSanitizer tests: unit, integration"
ctest --preset tsan -L 'unit|integration' -j$ctest_jobs

tier "Fuzz targets (libFuzzer, ASan + UBSan; build, then 30 s each on their seed corpora)"
bash scripts/fuzz.sh 30

tier "Windows build (mingw-w64)"
cmake --preset windows -DQUILLOMAR_STRICT=ON >/dev/null
cmake --build --preset windows

# Under Wine every test is a Wine process start: the unit tests (fakes, no
# shared state) run two at a time; the integration tests share the Wine
# prefix's registry, console and detached programs and run one at a time.
# The whole runs, each in a prefix of its own, run three at a time: they
# spend most of their time waiting on Wine's process starts and on the
# program's readiness checks (see cmake/Tests.cmake).
wine_tests() {
  local status=0
  QUILL_WINEPREFIX="$root/build/windows/wineprefix" ctest --preset windows "$@" || status=$?
  # A wineserver lingers after the last program; leave nothing running.
  WINEPREFIX="$root/build/windows/wineprefix" wineserver -k 2>/dev/null || true
  return $status
}

tier "Windows tests (Wine): unit"
wine_tests -L unit -j2

tier "Windows tests (Wine): integration"
wine_tests -L integration

tier "Windows tests (Wine): whole runs (wine-e2e)"
wine_tests -L wine-e2e -j3
