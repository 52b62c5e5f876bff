#!/usr/bin/env bash
# The scan benchmark: builds the engine, writes a synthetic machine and rule file, and times in
# one run the engine's whole scan, `yara -r` with the same YARA rules over the same folders and
# `rg -j1` with the same content patterns. Prints the ratios and the scan's peak memory.
#
#   bench/run.sh [--shape name-filtered|content-heavy] [--users N] [--files N] [--families N]
#                                                   (defaults: name-filtered, 4 users, 2000, 300)
# With farm-bench on the path, the scan is also timed paired against `yara -r -p 1` and
# `rg -j1 -uuu` (several runs, medians).
#
# yara and rg are installed here when missing (they are not needed to build or test).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="${BUILD_DIR:-$source_dir/build}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tessaly-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

if ! command -v yara >/dev/null || ! command -v rg >/dev/null; then
    echo "Installing yara and ripgrep for the comparison..."
    sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get install -y -qq yara ripgrep >/dev/null
fi

cmake -S "$source_dir" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target tessaly-scan-bench tessaly-encode-rules >/dev/null

python3 "$here/generate_machine.py" --out "$work" "$@"
# The rule file is enciphered with the shipped key; the run uses no settings file of the host.
export TESSALY_CONFIG="$work/none.conf" TESSALY_ROOT="$work/machine"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export HOME="$work/home"
mkdir -p "$HOME"
"$build_dir/resources/tessaly-encode-rules" "$work/rules.xml" "$work/signatures.ref"
mapfile -t targets < "$work/targets.txt"

now() { date +%s.%N; }
# Warm the page cache once, so no contender pays for the first read.
find "$work/machine" -type f -exec cat {} + >/dev/null

start=$(now)
engine_line=$("$build_dir/bench/tessaly-scan-bench" "$work/signatures.ref")
engine_end=$(now)
for target in "${targets[@]}"; do yara -r -p 1 "$work/rules.yar" "$target" >/dev/null || true; done
yara_end=$(now)
rg -j1 -uuu -a -i -l -f "$work/patterns.txt" "${targets[@]}" >/dev/null || true
rg_end=$(now)

engine=$(echo "$engine_end - $start" | bc -l)
yara_time=$(echo "$yara_end - $engine_end" | bc -l)
rg_time=$(echo "$rg_end - $yara_end" | bc -l)
files=$(find "$work/machine" -type f | wc -l)
expected=$(paste -sd, "$work/expected.txt")

echo "machine: $files files; planted families: $expected"
echo "engine:  $engine_line"
printf 'times:   engine %.3f s, yara -r %.3f s, rg -j1 %.3f s\n' "$engine" "$yara_time" "$rg_time"
printf 'ratios:  engine/yara %.1f, engine/rg %.1f, engine/(yara+rg) %.1f\n' \
    "$(echo "$engine / $yara_time" | bc -l)" "$(echo "$engine / $rg_time" | bc -l)" \
    "$(echo "$engine / ($yara_time + $rg_time)" | bc -l)"
peak=$(sed -n 's/.*peak_kib=\([0-9]*\).*/\1/p' <<< "$engine_line")
echo "peak memory of the scan: $((peak / 1024)) MiB"

if command -v farm-bench >/dev/null; then
    # The contenders as scripts, so paths with blanks survive farm-bench's word splitting.
    printf 'for t in "$@"; do yara -r -p 1 %q "$t"; done\n' "$work/rules.yar" > "$work/yara.sh"
    printf 'exec rg -j1 -uuu -a -i -l -f %q "$@"\n' "$work/patterns.txt" > "$work/rg.sh"
    printf 'exec %q %q "$@"\n' "$build_dir/bench/tessaly-scan-bench" "$work/signatures.ref" \
        > "$work/scan.sh"
    echo "paired (farm-bench; quote the medians; A = the scan):"
    for contender in yara rg; do
        printf '#!/bin/sh\nexec sh %q' "$work/$contender.sh" > "$work/$contender-all.sh"
        printf ' %q' "${targets[@]}" >> "$work/$contender-all.sh"
        echo >> "$work/$contender-all.sh"
        echo "  scan vs $(head -c 40 "$work/$contender.sh" | tr -d '\n')...:"
        farm-bench -n "${RUNS:-3}" --timeout 3600 --vs "sh $work/$contender-all.sh" \
            -- sh "$work/scan.sh" | sed 's/^/    /'
    done
fi
