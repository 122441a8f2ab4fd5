#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from the project's style (.clang-format), naming
# each such file. scripts/format.sh rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "format check skipped: clang-format is not installed"
  exit 77
fi
count=$(git ls-files -- '*.cpp' '*.h' | wc -l)
# Each difference is reported as "file:line:col: error: code should be clang-formatted".
report=$(git ls-files -z -- '*.cpp' '*.h' |
  xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run -Werror 2>&1 >/dev/null || true)
bad=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u || true)
if [ -n "$bad" ] || { [ -n "$report" ] && ! grep -q 'error: code should be clang-formatted' <<<"$report"; }; then
  echo "not in the project style (run scripts/format.sh):"
  if [ -n "$bad" ]; then sed 's/^/  /' <<<"$bad"; else echo "$report"; fi
  exit 1
fi
echo "$count files in the project style"
