#!/usr/bin/env bash
# `cat` of 100 MB of plain text into an 80x24 terminal: through the whole sessions pane
# (a local shell session, recording off; pane_throughput_bench) against the bare view
# (terminal_window_bench), alternating on the same file in one Xvfb, ROUNDS times each.
# Prints every run, the medians and pane / view (the target is at least 0.95). Rates are
# the file's size over the time each program reports (the bare view also counts the
# carriage returns the pseudo-terminal adds).
# usage: bench/pane_throughput_bench.sh [BUILD_DIR] [MB] [ROUNDS]
#   (build: cmake --build build --target pane_throughput_bench terminal_window_bench)
set -eu
build=${1:-build}
mb=${2:-100}
rounds=${3:-5}
dir=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -rf "$dir"' EXIT

# The same text as terminal_window_bench.sh's plain file.
head -c $((mb * 1048576)) < <(yes 'The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJ.') > "$dir/plain.txt"

Xvfb -displayfd 3 -screen 0 1280x1024x24 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
while [ ! -s "$dir/display" ]; do sleep 0.1; done
export DISPLAY=:$(cat "$dir/display")
export QT_QPA_PLATFORM=xcb

echo "load: $(uptime)"
: > "$dir/view"
: > "$dir/pane"
size=$(stat -c %s "$dir/plain.txt")
rate() {  # the line a program printed, the file to add the rate to
    awk -v b="$size" '{ for (i = 1; i < NF; ++i) if ($(i + 1) == "s") { printf "%.1f\n", b / 1048576 / $i; exit } }' \
        <<< "$1" >> "$2"
}
for i in $(seq "$rounds"); do
    line=$("$build/bench/terminal_window_bench" "$dir/plain.txt" 2>/dev/null | grep '^halvo')
    echo "view $line"
    rate "$line" "$dir/view"
    line=$("$build/bench/pane_throughput_bench" "$dir/plain.txt" 2>/dev/null | grep '^pane')
    echo "     $line"
    rate "$line" "$dir/pane"
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
view=$(median "$dir/view")
pane=$(median "$dir/pane")
echo "median: view $view MB/s, pane $pane MB/s, pane / view $(awk -v p="$pane" -v v="$view" 'BEGIN { printf "%.3f", p / v }')"
echo "load: $(uptime)"
