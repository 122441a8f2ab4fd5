#!/usr/bin/env bash
# Rewrites every C++ file of the tree in the project's style (.clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format -i
