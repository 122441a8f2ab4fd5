#!/usr/bin/env bash
# `cat` of plain text and of `seq` output through a pseudo-terminal into an 80x24
# window, for our view, xterm and a tmux pane, on the same files in the same run.
# usage: bench/terminal_window_bench.sh [BUILD_DIR] [MB] [XTERM_MB]
# xterm is about a hundred times slower on `seq` output, so it gets smaller files
# (XTERM_MB, default 10) and its rate is compared per MB.
set -eu
build=${1:-build}
mb=${2:-100}
xmb=${3:-10}
dir=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; tmux -L halvo-bench kill-server 2>/dev/null || true; rm -rf "$dir"' EXIT

make_files() {  # size-in-MB suffix
    head -c $(($1 * 1048576)) < <(yes 'The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJ.') > "$dir/plain$2.txt"
    seq 1 100000000 | head -c $(($1 * 1048576)) > "$dir/seq$2.txt"
}
make_files "$mb" ""
make_files "$xmb" "_small"

Xvfb :97 -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY=:97

rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%7.1f MB/s", b / 1048576 / s }'; }
now() { date +%s.%N; }

echo "load: $(uptime)"
for kind in plain seq; do
    "$build/bench/terminal_window_bench" "$dir/$kind.txt"

    f="$dir/$kind.txt"
    tmux -L halvo-bench -f /dev/null new-session -d -x 80 -y 24 "sleep 600" \; set -g status off
    start=$(now)
    tmux -L halvo-bench new-window -d "cat '$f'; tmux -L halvo-bench wait-for -S done"
    tmux -L halvo-bench wait-for done
    end=$(now)
    tmux -L halvo-bench kill-server
    echo "tmux   $kind.txt $(rate "$(stat -c %s "$f")" "$(awk -v a="$start" -v b="$end" "BEGIN { print b - a }")")"

    f="$dir/${kind}_small.txt"
    start=$(now)
    xterm -geometry 80x24 -e cat "$f"
    end=$(now)
    echo "xterm  ${kind}_small.txt $(rate "$(stat -c %s "$f")" "$(awk -v a="$start" -v b="$end" "BEGIN { print b - a }")")"
done
