#!/usr/bin/env bash
# Builds the Windows program, its stand-in engine and its checks with mingw-w64, and runs
# the checks under wine on a private X server. Exits 77 (skipped) when mingw-w64, wine or
# xvfb-run is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/windows}
artefacts=${2:-$out/artefacts}  # where the picture of the window goes

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine xvfb-run; do
  if ! command -v "$tool" >/dev/null; then
    echo "Windows runner checks skipped: $tool is not installed (scripts/install-deps.sh installs it)."
    exit 77
  fi
done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root/runner/windows" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" >/dev/null
if ! cmake --build "$out" -j 2 >"$out/build.log" 2>&1; then
  cat "$out/build.log"
  exit 1
fi

# A fresh prefix per run, booted once (the slow part) and removed afterwards.
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/halvo-wine.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

cd "$out"
# wineboot runs on the same X server as the checks: booted without one, wine's desktop
# would keep a default 1024x768 screen that clips the windows under test.
# The pseudo-console checks run on a terminal of their own (script gives them one): under
# wine a pseudo-console's child writes to its parent's standard handles when those are
# redirected, as they are here. Their report goes to a file.
report="$WINEPREFIX/console-report.txt"
export report
timeout 600 xvfb-run -a -s "-screen 0 2560x1600x24" bash -c '
  set -o pipefail
  echo "Starting wine (wineboot) ..."
  timeout 300 wineboot --init >/dev/null 2>&1 || { echo "wineboot failed or timed out"; exit 1; }
  status=0
  timeout 300 wine ./runner_wine_checks.exe 2>/dev/null | tr -d "\r" || status=1
  timeout 400 script -qec "wine ./runner_wine_checks.exe --console \"$(winepath -w "$report")\"" /dev/null \
    >/dev/null 2>&1 || status=1
  if [ -s "$report" ]; then tr -d "\r" < "$report"; else echo "FAIL the pseudo-console checks wrote no report"; status=1; fi
  exit $status
' || status=$?
# The picture of the window the checks took, as a PNG for a reviewer.
if [ -f "$out/halvo-window.bmp" ]; then
  mkdir -p "$artefacts"
  python3 "$root/scripts/bmp-to-png.py" "$out/halvo-window.bmp" "$artefacts/halvo-window.png" || true
  rm -f "$out/halvo-window.bmp"
fi
exit "${status:-0}"
