#!/usr/bin/env bash
# Runs the whole test suite under ctest, each program once: a failure fails the run.
# Test programs start their own peers.
set -euo pipefail
build=${1:-build}
jobs=${2:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
exec ctest --test-dir "$build" --output-on-failure -j "$jobs"
