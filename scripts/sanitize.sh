#!/usr/bin/env bash
# Builds the tests with sanitizers and runs them: the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), and the
# threaded parts (the result view's worker and chain, the notification
# centre and main-thread hand-over, the photo list) under ThreadSanitizer
# (build-tsan). Benchmarks are left out, and so is the kill -9 test under
# AddressSanitizer: it checks what the file system sees, not memory, and
# takes minutes with an instrumented CLI. Findings in libraries we do not
# build (Qt, GDAL, OpenCV) are suppressed in scripts/sanitizers/, each with
# its reason; ours fail the run.
#
# usage: scripts/sanitize.sh [asan|tsan|all]     (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
which=${1:-all}
shared=${SEAMLINE_SHARED_DIR:-$root/../shared}

configure() {   # build-dir sanitizers
  cmake -S . -B "$1" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DSEAMLINE_SANITIZE="$2" -DSEAMLINE_BUILD_BENCH=OFF -DSEAMLINE_SHARED_DIR="$shared" >/dev/null
}

stamp() { echo "== $(date +%T) $*" >&2; }

if [ "$which" = asan ] || [ "$which" = all ]; then
  stamp "AddressSanitizer + UndefinedBehaviorSanitizer: build"
  configure build-asan address,undefined
  cmake --build build-asan
  stamp "AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite"
  # Huge-page mappings bypass malloc and with it ASan's guard zones.
  SEAMLINE_NO_HUGEPAGES=1 \
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0" \
  LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="suppressions=$root/scripts/sanitizers/ubsan.supp:halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir build-asan --output-on-failure -j2 -E 'CliKill'
fi

if [ "$which" = tsan ] || [ "$which" = all ]; then
  stamp "ThreadSanitizer: build"
  configure build-tsan thread
  cmake --build build-tsan --target resultview_tests platform_tests photolist_tests
  stamp "ThreadSanitizer: worker, chain, notification centre, hand-over, photo list"
  # OpenCV runs on one thread in these tests (tests/support/qttestmain.cpp):
  # ThreadSanitizer cannot see how its TBB threads synchronise.
  export QT_QPA_PLATFORM=offscreen
  export TSAN_OPTIONS="suppressions=$root/scripts/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1:history_size=4"
  build-tsan/tests/resultview/resultview_tests --gtest_filter='WorkerTest.*:WorkerEndToEnd.*:ChainRunner.*:ViewAdjustTest.*'
  build-tsan/tests/platform/platform_tests --gtest_filter='NotificationCenter.*:MainThread*'
  build-tsan/tests/photolist/photolist_tests
fi
stamp "sanitizer runs passed"
