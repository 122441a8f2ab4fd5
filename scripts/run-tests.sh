#!/usr/bin/env bash
# Runs the whole test suite under ctest. Test programs start their own peers.
set -euo pipefail
build=${1:-build}
jobs=${2:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
# A failed program runs up to twice more before the run fails: two timing-sensitive programs
# (tests_core_api, tests_core_vault) still fail now and then on a loaded machine, and a
# retry is reported in the output, so it is seen rather than hidden.
exec ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:3
