#!/usr/bin/env bash
# Builds the unit test programs with AddressSanitizer and UndefinedBehaviorSanitizer in a build
# folder of their own and runs them: any report fails the run.
#
# Which programs: by default (SANITIZE_SET=all) the models, core, terminal, design and feature
# ones; SANITIZE_SET=base leaves the feature programs out. The vault repository's program is
# left out of both: sanitized, its sync soak alone runs for more than eleven minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}
jobs=${2:-$(nproc)}
set_name=${SANITIZE_SET:-all}

base=(tests_models tests_core tests_core_api tests_core_async tests_core_channels tests_core_crypto
  tests_core_errors tests_core_files tests_core_serial_line tests_core_ssh tests_core_ssh_parsers
  tests_core_sshformats tests_core_storage tests_core_telnet tests_terminal tests_design
  tests_design_components)
features=()
if [ "$set_name" = all ]; then
  features=(tests_features tests_features_auth tests_features_files tests_features_hosts
    tests_features_sessions tests_features_settings tests_features_shell tests_features_vault)
fi
programs=("${base[@]}" "${features[@]}")
echo "sanitizers: ${#programs[@]} test programs ($set_name set)"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVO_SANITIZE=ON \
  -DHALVO_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${programs[@]}"

supp="$PWD/tests/sanitizer/lsan.supp"
export QT_QPA_PLATFORM=offscreen
# A leak, an overflow or undefined behaviour ends the program with a report and a failure.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS="suppressions=$supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pattern() { local IFS='|'; echo "^($*)\$"; }
ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "$(pattern "${base[@]}")"
# The feature programs run with leak checking off: a task still suspended on a reply or a
# timer when a test program ends (a background sync, say) keeps its frame, which the leak
# check reports though nothing is lost while the program runs. Memory errors and undefined
# behaviour still fail them.
if [ ${#features[@]} -gt 0 ]; then
  ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "$(pattern "${features[@]}")"
fi
