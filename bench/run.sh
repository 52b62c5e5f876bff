#!/usr/bin/env bash
# The scan benchmark: builds the engine, writes a synthetic machine and rule file per shape, and
# times, side by side in one run (A B A B ..., medians of RUNS runs, default 3):
#   single core: the whole scan with one worker thread against `rg -j1 -uuu` with the same
#                content patterns and `yara -r -p 1` with the same YARA rules over the same folders;
#   all cores:   the whole scan with its default threads (one per core) against `rg -uuu`, with
#                the patterns and rules stored, and on the first scan after a rules change;
# then the scan's peak memory and its time per file on the machine and on one with half the users,
# side by side (the cost should grow linearly with the files). The first scan of each shape,
# which compiles the content patterns and YARA rules and stores them, is timed on its own; the
# medians are of scans that load them.
#
#   bench/run.sh [--shape name-filtered|content-heavy] [--users N] [--files N] [--families N]
#                [--max-size BYTES]
#   (defaults: both shapes, 4 users, 2000 files a user, 300 families, files up to 2 MiB)
#   RUNS=5 bench/run.sh --shape content-heavy --users 10 --files 2000 --families 200
#   RUNS=5 bench/run.sh --shape content-heavy --users 10 --files 5000 --max-size 16384   # capped
#
# yara and rg are installed here when missing (they are not needed to build or test).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="${BUILD_DIR:-$source_dir/build}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tessaly-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
runs="${RUNS:-3}"

shapes=(name-filtered content-heavy)
users=4
generator_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --shape) shapes=("$2"); shift 2 ;;
        --users) users="$2"; shift 2 ;;
        *) generator_args+=("$1" "$2"); shift 2 ;;
    esac
done

if ! command -v yara >/dev/null || ! command -v rg >/dev/null || [ ! -x /usr/bin/time ]; then
    echo "Installing yara, ripgrep and time for the comparison..."
    sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get install -y -qq yara ripgrep time >/dev/null
fi

cmake -S "$source_dir" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target tessaly-scan-bench tessaly-encode-rules >/dev/null
scan_bench="$build_dir/bench/tessaly-scan-bench"

# The run uses no settings file of the host: one file for one worker thread, one for the default.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export HOME="$work/home"
mkdir -p "$HOME"
printf '[Scan]\nWorkerThreads=1\n' > "$work/one-thread.conf"
: > "$work/all-cores.conf"

# Runs each command RUNS times, in turn, and prints for each "<median wall s> <median peak KiB>".
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
side_by_side() {
    local count=$# run index
    for ((run = 0; run < runs; ++run)); do
        for ((index = 1; index <= count; ++index)); do
            /usr/bin/time -f '%e %M' -o "$work/time.$index.$run" sh -c "${!index}" >/dev/null 2>&1 || true
        done
    done
    for ((index = 1; index <= count; ++index)); do
        echo "$(cat "$work"/time."$index".* | cut -d' ' -f1 | median)" \
             "$(cat "$work"/time."$index".* | cut -d' ' -f2 | median)"
    done
}
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.1f'; }

# Writes the machine and rules of one shape into a folder; prints the number of files.
generate() {
    local out="$1" shape="$2" machine_users="$3"
    python3 "$here/generate_machine.py" --out "$out" --shape "$shape" --users "$machine_users" \
        "${generator_args[@]}"
    "$build_dir/resources/tessaly-encode-rules" "$out/rules.xml" "$out/signatures.ref"
    # Write the new files out and warm the page cache once, so no contender pays for the
    # writing back or the first read.
    sync
    find "$out/machine" -type f -exec cat {} + >/dev/null
    find "$out/machine" -type f | wc -l
}

scan_command() {
    printf 'TESSALY_ROOT=%q TESSALY_CONFIG=%q exec %q %q' "$1/machine" "$work/$2.conf" \
        "$scan_bench" "$1/signatures.ref"
}

for shape in "${shapes[@]}"; do
    full="$work/$shape"
    half="$work/$shape-half"
    files=$(generate "$full" "$shape" "$users")
    mapfile -t targets < "$full/targets.txt"
    printf -v target_words ' %q' "${targets[@]}"
    rg_args="-uuu -a -i -l -f $(printf %q "$full/patterns.txt")$target_words"
    yara_command="for t in$target_words; do yara -r -p 1 $(printf %q "$full/rules.yar") \"\$t\"; done"
    # The first scan of a rule set compiles its content patterns and YARA rules and stores them
    # in the cache folder; every later run loads them.
    rm -rf "$XDG_CACHE_HOME"
    /usr/bin/time -f '%e' -o "$work/first.time" sh -c "$(scan_command "$full" all-cores)" \
        > "$work/first.out" 2>/dev/null
    found=$(sed -n 's/.*found=//p' "$work/first.out")

    echo "== $shape: $files files, $users users; planted: $(paste -sd, "$full/expected.txt")"
    echo "   found: $found"
    echo "   first scan, all cores, compiling the patterns and YARA rules: $(cat "$work/first.time") s" \
         "(the medians below load them as stored)"
    read -r -a single < <(side_by_side "$(scan_command "$full" one-thread)" "rg -j1 $rg_args" \
                                       "$yara_command" | paste -sd' ')
    printf 'single core: scan %.2f s, rg -j1 -uuu %.2f s (%sx), yara -r -p 1 %.2f s (%sx)\n' \
        "${single[0]}" "${single[2]}" "$(ratio "${single[0]}" "${single[2]}")" "${single[4]}" \
        "$(ratio "${single[0]}" "${single[4]}")"
    read -r -a all < <(side_by_side "$(scan_command "$full" all-cores)" "rg $rg_args" \
                                    | paste -sd' ')
    printf 'all %d cores: scan %.2f s, rg -uuu %.2f s (%sx)\n' "$(nproc)" "${all[0]}" "${all[2]}" \
        "$(ratio "${all[0]}" "${all[2]}")"
    # The first scan after a rules change, paired too: each run starts without stored patterns.
    read -r -a first < <(side_by_side \
        "rm -rf $(printf %q "$XDG_CACHE_HOME"); $(scan_command "$full" all-cores)" "rg $rg_args" \
        | paste -sd' ')
    printf 'all %d cores, first scan after a rules change: scan %.2f s, rg -uuu %.2f s (%sx)\n' \
        "$(nproc)" "${first[0]}" "${first[2]}" "$(ratio "${first[0]}" "${first[2]}")"
    echo "peak memory of the scan: $((single[1] / 1024)) MiB (one thread), $((all[1] / 1024)) MiB (all cores)"

    if [ "$users" -ge 2 ]; then
        half_files=$(generate "$half" "$shape" $((users / 2)))
        # Both sizes side by side, so the load of the moment weighs on both alike.
        read -r -a sizes < <(side_by_side "$(scan_command "$half" one-thread)" \
                                          "$(scan_command "$full" one-thread)" | paste -sd' ')
        printf 'time per file (one thread): %.3f ms at %d files, %.3f ms at %d files\n' \
            "$(echo "${sizes[0]} * 1000 / $half_files" | bc -l)" "$half_files" \
            "$(echo "${sizes[2]} * 1000 / $files" | bc -l)" "$files"
        rm -rf "$half"
    fi
    rm -rf "$full"
done
