#!/usr/bin/env bash
# The scan benchmark: builds the engine and kavo, writes a synthetic machine and rule file per
# shape, and times, side by side in one run (A B A B ..., medians of RUNS runs, default 3):
#   single core: `kavo scan` as users run it (results file written) and the engine's whole scan
#                alone, both with one worker thread, against `rg -j1 -uuu` with the same content
#                patterns and `yara -r -p 1` with the same YARA rules over the same folders;
#   all cores:   the same with their default threads (one per core) against `rg -uuu`, with the
#                patterns and rules stored, and on the first scan after a rules change;
#   the results file: `kavo scan` against `kavo scan -noscanresults`, and what that difference
#                costs against `md5sum` on all cores over the same distinct files (the files of
#                the findings that the results file hashes);
# then the scan's peak memory and its time per file on the machine and on one with half the users,
# side by side (the cost should grow linearly with the files). The first scan of each shape,
# which compiles the content patterns and YARA rules and stores them, is timed on its own; the
# medians are of scans that load them.
#
#   bench/run.sh [--shape name-filtered|content-heavy] [--users N] [--files N] [--families N]
#                [--max-size BYTES] [--spread] [--whole-folder]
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
trap '${sudo_cmd:-} rm -rf "$work"' EXIT
runs="${RUNS:-3}"

shapes=(name-filtered content-heavy)
users=4
generator_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --shape) shapes=("$2"); shift 2 ;;
        --users) users="$2"; shift 2 ;;
        --spread|--whole-folder) generator_args+=("$1"); shift ;;
        *) generator_args+=("$1" "$2"); shift 2 ;;
    esac
done

sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
if ! command -v yara >/dev/null || ! command -v rg >/dev/null || [ ! -x /usr/bin/time ]; then
    echo "Installing yara, ripgrep and time for the comparison..."
    $sudo_cmd apt-get install -y -qq yara ripgrep time >/dev/null
fi

cmake -S "$source_dir" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target tessaly-scan-bench tessaly-encode-rules kavo \
    tessaly-demo-settings >/dev/null
scan_bench="$build_dir/bench/tessaly-scan-bench"
kavo="$build_dir/bin/kavo"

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
    # The last line of each: a command's non-zero status (kavo's 1: threats found) comes first.
    for ((index = 1; index <= count; ++index)); do
        echo "$(tail -qn 1 "$work"/time."$index".* | cut -d' ' -f1 | median)" \
             "$(tail -qn 1 "$work"/time."$index".* | cut -d' ' -f2 | median)"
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

# kavo as root, as the README runs it: the rule file in its data folder, its settings.dat (a
# fresh rules stamp) in its working folder, where it writes ScanResults.xml. Its stored patterns
# have a cache folder of their own (root's, when the benchmark does not run as root).
kavo_env() {
    printf '%s env TESSALY_ROOT=%q TESSALY_CONFIG=%q XDG_DATA_HOME=%q XDG_CONFIG_HOME=%q' \
        "$sudo_cmd" "$1/machine" "$work/$2.conf" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
    printf ' XDG_CACHE_HOME=%q HOME=%q' "$work/kavo-cache" "$HOME"
}
prepare_kavo() {
    mkdir -p "$XDG_DATA_HOME/Tessaly" "$1/run"
    cp "$1/signatures.ref" "$XDG_DATA_HOME/Tessaly/signatures.ref"
    sh -c "cd $(printf %q "$1/run") && $(kavo_env "$1" all-cores) $(printf '%q %q' \
        "$build_dir/examples/tessaly-demo-settings" \
        "$1/machine/Library/Application Support/com.tessaly.quarantine/")"
}
kavo_command() {
    printf 'cd %q && exec %s %q scan %s' "$1/run" "$(kavo_env "$1" "$2")" "$kavo" "${3:-}"
}

# The distinct files the results file hashes (those of its findings that name a file, and every
# file below those that name a folder), NUL-separated; prints "<files> <bytes>".
findings_files() {
    python3 - "$1" "$2" <<'PYTHON'
import os, sys
import xml.etree.ElementTree as ElementTree
seen, size = {}, 0
for info in ElementTree.parse(sys.argv[1]).getroot().iter("Info"):
    path = info.findtext("Path") or ""
    if os.path.isdir(path):
        for folder, folders, names in os.walk(path):
            for name in names:
                seen.setdefault(os.path.join(folder, name), None)
    elif os.path.isfile(path):
        seen.setdefault(path, None)
files = [path for path in seen if os.path.isfile(path) and not os.path.islink(path)]
with open(sys.argv[2], "wb") as out:
    out.write(b"".join(os.fsencode(path) + b"\0" for path in files))
print(len(files), sum(os.path.getsize(path) for path in files))
PYTHON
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

    prepare_kavo "$full"
    sh -c "$(kavo_command "$full" all-cores)" >/dev/null 2>&1 || true
    read -r hashed_files hashed_bytes < <(findings_files "$full/run/ScanResults.xml" "$work/findings")
    files_per_md5sum=$(( (hashed_files + $(nproc) - 1) / $(nproc) ))
    md5sum_command="xargs -0 -P $(nproc) -n $((files_per_md5sum > 0 ? files_per_md5sum : 1)) md5sum < $(printf %q "$work/findings")"

    echo "== $shape: $files files, $users users; planted: $(paste -sd, "$full/expected.txt")"
    echo "   found: $found"
    echo "   first scan, all cores, compiling the patterns and YARA rules: $(cat "$work/first.time") s" \
         "(the medians below load them as stored)"
    read -r -a single < <(side_by_side "$(kavo_command "$full" one-thread)" \
                                       "$(scan_command "$full" one-thread)" "rg -j1 $rg_args" \
                                       "$yara_command" | paste -sd' ')
    printf 'single core: kavo scan %.2f s (rg %sx, yara %sx), engine only %.2f s (rg %sx, yara %sx), rg -j1 -uuu %.2f s, yara -r -p 1 %.2f s\n' \
        "${single[0]}" "$(ratio "${single[0]}" "${single[4]}")" "$(ratio "${single[0]}" "${single[6]}")" \
        "${single[2]}" "$(ratio "${single[2]}" "${single[4]}")" "$(ratio "${single[2]}" "${single[6]}")" \
        "${single[4]}" "${single[6]}"
    read -r -a all < <(side_by_side "$(kavo_command "$full" all-cores)" \
                                    "$(kavo_command "$full" all-cores -noscanresults)" \
                                    "$(scan_command "$full" all-cores)" "rg $rg_args" \
                                    "$md5sum_command" | paste -sd' ')
    printf 'all %d cores: kavo scan %.2f s (rg %sx), engine only %.2f s (rg %sx), rg -uuu %.2f s\n' \
        "$(nproc)" "${all[0]}" "$(ratio "${all[0]}" "${all[6]}")" "${all[4]}" \
        "$(ratio "${all[4]}" "${all[6]}")" "${all[6]}"
    added=$(echo "${all[0]} - ${all[2]}" | bc -l)
    printf 'results file: kavo scan %.2f s against -noscanresults %.2f s, adds %.2f s;' \
        "${all[0]}" "${all[2]}" "$added"
    printf ' md5sum on %d cores over its %d distinct files (%d MiB) %.2f s\n' "$(nproc)" \
        "$hashed_files" "$((hashed_bytes / 1048576))" "${all[8]}"
    # The first scan after a rules change, paired too: each run starts without stored patterns.
    read -r -a first < <(side_by_side \
        "$sudo_cmd rm -rf $(printf %q "$work/kavo-cache"); $(kavo_command "$full" all-cores)" \
        "rm -rf $(printf %q "$XDG_CACHE_HOME"); $(scan_command "$full" all-cores)" "rg $rg_args" \
        | paste -sd' ')
    printf 'all %d cores, first scan after a rules change: kavo scan %.2f s (rg %sx), engine only %.2f s (rg %sx), rg -uuu %.2f s\n' \
        "$(nproc)" "${first[0]}" "$(ratio "${first[0]}" "${first[4]}")" "${first[2]}" \
        "$(ratio "${first[2]}" "${first[4]}")" "${first[4]}"
    echo "peak memory of the engine's scan: $((single[3] / 1024)) MiB (one thread), $((all[5] / 1024)) MiB (all cores)"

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
