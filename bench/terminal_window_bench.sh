#!/usr/bin/env bash
# `cat` of plain text, of `seq` output and of colour-heavy text (an SGR change every
# word) through a pseudo-terminal into an 80x24 window: a raw reader of the
# pseudo-terminal (the limit), our view (and again with its scrollback kept as cells,
# as before it was packed), a tmux pane, xterm, and whichever of
# xfce4-terminal, alacritty and kitty are installed, on the same files in the same run.
# usage: bench/terminal_window_bench.sh [BUILD_DIR] [MB] [XTERM_MB] [COLOUR_MB]
# xterm is about a hundred times slower on `seq` output, so it gets smaller files
# (XTERM_MB, default 10) and its rate is compared per MB. The other terminals time
# the `cat` from inside, so that their start-up is not counted.
set -eu
build=${1:-build}
mb=${2:-100}
xmb=${3:-10}
cmb=${4:-50}
dir=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; tmux -L halvo-bench kill-server 2>/dev/null || true; rm -rf "$dir"' EXIT

# Words after SGR changes of the kinds `ls --color`, compilers and log viewers write:
# bold, faint, underline, the 8 colours, 256-colour numbers, some backgrounds and
# resets. A fixed generator, so every run gets the same bytes.
colour_block() {
    awk 'BEGIN {
        x = 12345
        n = split("error warning note src main.cpp include build README.md drwxr-xr-x root 4096 Dec 16 " \
                  "02:53 INFO DEBUG WARN request=42 took 13ms ok failed: undefined reference to " \
                  "vector<int> ./configure --prefix=/usr lib64 .git node_modules tests view.cpp:120:7: " \
                  "^~~~ GET /api/v1/items 200 503 user@host:~$ libhalvo.so -> symlink", w, " ")
        out = 0
        while (out < 4194304) {
            len = 0; line = ""
            while (len < 72) {
                x = (x * 16807) % 2147483647; r = x % 16
                x = (x * 16807) % 2147483647; c = x % 256
                if (r < 2) s = "1"; else if (r < 3) s = "2"; else if (r < 4) s = "4"
                else if (r < 7) s = "3" (c % 8); else if (r < 10) s = "38;5;" c
                else if (r < 11) s = "01;3" (c % 8); else if (r < 12) s = "0"
                else if (r < 13) s = "4" (c % 8) ";3" (int(c / 8) % 8); else if (r < 14) s = "48;5;" c
                else if (r < 15) s = "22;24;39"; else s = "0;1;38;5;" c
                x = (x * 16807) % 2147483647; word = w[x % n + 1]
                line = line "\033[" s "m" word " "; len += length(word) + 1
            }
            line = line "\033[0m"
            print line; out += length(line) + 1
        }
    }'
}

repeat() { while cat "$1"; do :; done 2>/dev/null; }
make_files() {  # size-in-MB colour-size-in-MB suffix
    head -c $(($1 * 1048576)) < <(yes 'The quick brown fox jumps over the lazy dog; 0123456789 ABCDEFGHIJ.') > "$dir/plain$3.txt"
    seq 1 100000000 | head -c $(($1 * 1048576)) > "$dir/seq$3.txt"
    head -c $(($2 * 1048576)) < <(repeat "$dir/block.txt") > "$dir/colour$3.txt"
}
colour_block > "$dir/block.txt"
make_files "$mb" "$cmb" ""
make_files "$xmb" "$xmb" "_small"

# A display of its own, so that runs beside other X clients do not meet.
Xvfb -displayfd 3 -screen 0 1280x1024x24 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
while [ ! -s "$dir/display" ]; do sleep 0.1; done
export DISPLAY=:$(cat "$dir/display")

rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%7.1f MB/s", b / 1048576 / s }'; }
now() { date +%s.%N; }
# A terminal that runs `cat FILE` and exits: the cat is timed from inside it.
inside() {  # name file command...
    local name=$1 f=$2
    shift 2
    rm -f "$dir/start" "$dir/end"
    "$@" sh -c "date +%s.%N > '$dir/start'; cat '$f'; date +%s.%N > '$dir/end'" >/dev/null 2>&1 || true
    if [ -s "$dir/end" ]; then
        echo "$(printf '%-6s' "$name") $(basename "$f") $(rate "$(stat -c %s "$f")" \
            "$(awk -v a="$(cat "$dir/start")" -v b="$(cat "$dir/end")" 'BEGIN { print b - a }')")"
    else
        echo "$name   $(basename "$f") did not run"
    fi
}

echo "load: $(uptime)"
for kind in plain seq colour; do
    f="$dir/$kind.txt"
    "$build/bench/terminal_window_bench" --raw "$f"
    "$build/bench/terminal_window_bench" "$f"
    "$build/bench/terminal_window_bench" --cells "$f"

    tmux -L halvo-bench -f /dev/null new-session -d -x 80 -y 24 "sleep 600" \; set -g status off
    start=$(now)
    tmux -L halvo-bench new-window -d "cat '$f'; tmux -L halvo-bench wait-for -S done"
    tmux -L halvo-bench wait-for done
    end=$(now)
    tmux -L halvo-bench kill-server
    echo "tmux   $kind.txt $(rate "$(stat -c %s "$f")" "$(awk -v a="$start" -v b="$end" "BEGIN { print b - a }")")"

    inside xterm "$dir/${kind}_small.txt" xterm -geometry 80x24 -e
    if command -v xfce4-terminal >/dev/null; then
        inside xfce4 "$f" xfce4-terminal --disable-server --geometry 80x24 -x
    fi
    if command -v alacritty >/dev/null; then
        inside alacri "$f" alacritty -o window.dimensions.columns=80 -o window.dimensions.lines=24 -e
    fi
    if command -v kitty >/dev/null; then
        inside kitty "$f" kitty -o initial_window_width=80c -o initial_window_height=24c
    fi
done
echo "load: $(uptime)"
