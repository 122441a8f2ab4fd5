#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short fixed time.
# A crash or sanitizer report makes this fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
# A fixed seed by default, so that the same tree explores the same inputs on every run and a
# failure here is one that can be replayed; FUZZ_SEED=0 lets libFuzzer pick one for a campaign.
seed=${FUZZ_SEED:-1}
if ! command -v clang++-14 >/dev/null; then
  echo "fuzz: clang++-14 not installed, skipping"
  exit 0
fi
# The terminal fuzzers also instrument libvterm, built from Debian's source of the
# installed version, taken through apt from the configured sources when they offer it and
# the archive is the one Debian lists; otherwise they use the installed library.
vterm_version=0.1.4
vterm_sha256=bc70349e95559c667672fc8c55b9527d9db9ada0fb80a3beda533418d782d3dd
vterm_source="$PWD/build-fuzz/libvterm-$vterm_version"
mkdir -p build-fuzz
# Source packages come from the same places as the binary ones: a deb-src twin of each
# configured source, in a file of its own, when none is configured yet.
add_source_lines() {
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list) stanzas=(/etc/apt/sources.list.d/*.sources)
  if grep -qsE '^[[:space:]]*deb-src[[:space:]]' "${lists[@]}" ||
      grep -qsiE '^Types:.*deb-src' "${stanzas[@]}"; then
    return 0
  fi
  [ "$(id -u)" -eq 0 ] || return 1
  local list=/etc/apt/sources.list.d/halvo-fuzz-src.list stanza=/etc/apt/sources.list.d/halvo-fuzz-src.sources
  grep -hsE '^[[:space:]]*deb[[:space:]]' "${lists[@]}" | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >"$list"
  # deb822 stanzas: the same stanzas with deb-src as their type, a blank line between files.
  awk 'FNR == 1 && NR > 1 { print "" } tolower($0) ~ /^types:/ { $0 = "Types: deb-src" } { print }' \
    "${stanzas[@]}" >"$stanza" 2>/dev/null || true
  for f in "$list" "$stanza"; do [ -s "$f" ] || rm -f "$f"; done
  apt-get update -qq >/dev/null 2>&1
}
if [ ! -d "$vterm_source/src" ] && command -v apt-get >/dev/null &&
    [ "$(dpkg-query -W -f='${Version}' libvterm-dev 2>/dev/null)" = "$vterm_version-1" ] && add_source_lines; then
  archive="build-fuzz/libvterm_$vterm_version.orig.tar.gz"
  if (cd build-fuzz && apt-get source -qq --download-only "libvterm=$vterm_version-1" >/dev/null 2>&1) &&
      echo "$vterm_sha256  $archive" | sha256sum -c --status; then
    tar xzf "$archive" -C build-fuzz
  fi
  rm -f build-fuzz/libvterm_"$vterm_version"*
fi
if [ -d "$vterm_source/src" ]; then
  vterm_arg=-DHALVO_VTERM_SOURCE="$vterm_source"
  echo "fuzz: libvterm built from source with the sanitizers"
else
  vterm_arg=-DHALVO_VTERM_SOURCE=
  echo "fuzz: libvterm source not available, using the installed library"
fi
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$vterm_arg" >/dev/null
cmake --build build-fuzz -j "$(nproc)"
# Targets run side by side (each fuzzer uses one core), at most half the cores at once.
parallel=$(( $(nproc) / 2 )); [ "$parallel" -ge 1 ] || parallel=1
run_one() {
  local target=$1 name corpus seeds
  name=$(basename "$target")
  corpus="build-fuzz/corpus/$name"
  seeds="fuzz/corpus/${name%_fuzz}"
  mkdir -p "$corpus"
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  local args=()
  local dict="fuzz/${name%_fuzz}.dict"
  [ -f "$dict" ] && args+=(-dict="$dict")
  # A target may name leaks of a library it calls that are not ours to free (fuzz/NAME.supp).
  local supp="fuzz/${name%_fuzz}.supp" lsan=""
  [ -f "$supp" ] && lsan="suppressions=$PWD/$supp"
  if LSAN_OPTIONS="$lsan" "$target" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="build-fuzz/$name-" "${args[@]}" "${dirs[@]}" >"build-fuzz/$name.log" 2>&1; then
    echo "fuzz: $name ran ${seconds}s clean"
  else
    tail -n 60 "build-fuzz/$name.log"
    echo "fuzz: $name FAILED"
    return 1
  fi
}
pids=()
for target in build-fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 0.5; done
  run_one "$target" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
