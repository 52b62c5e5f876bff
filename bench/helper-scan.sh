#!/usr/bin/env bash
# The helper scan benchmark: what a scan through the helper costs against `kavo scan` when it
# finds much. It builds kavo, the helper and tessaly-helper-scan-bench, writes a small synthetic
# machine (bench/generate_machine.py) and plants FINDINGS files (default 100,000) in one user's
# "Library/Application Support/Planted", each matched by one content item of a family added to
# the rules, then times side by side (A B A B ..., medians of RUNS runs, default 3, after one
# run of each that stores the compiled patterns) with /usr/bin/time:
#   kavo scan       as the README runs it, as root: findings listed, ScanResults.xml written;
#   a helper scan   the helper's side of one scan (its scan worker, the built helper, scanning the
#                   same machine with the same rules; the helper recording what the caller may
#                   move and making the reply's archive), its bus left out;
# and prints both times and peak memories (of the largest process: the helper or its worker)
# and their ratios.
#
#   sudo bench/helper-scan.sh [FINDINGS [NAME_LENGTH]]
#   sudo RUNS=5 bench/helper-scan.sh 100000
#   sudo RUNS=1 bench/helper-scan.sh 220000 240   # findings past 64 MiB
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="${BUILD_DIR:-$source_dir/build}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tessaly-helper-bench.XXXXXX")"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
runs="${RUNS:-3}"
findings="${1:-100000}"
name_length="${2:-0}"

if [ "$(id -u)" -ne 0 ]; then
    echo "run it as root (sudo): the helper's scan worker takes a mount view" >&2
    exit 2
fi
[ -x /usr/bin/time ] || apt-get install -y -qq time >/dev/null

cmake -S "$source_dir" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target tessaly-helper-scan-bench com.tessaly.Gardwell \
    tessaly-encode-rules kavo tessaly-demo-settings >/dev/null
helper_bench="$build_dir/bench/tessaly-helper-scan-bench"
helper="$build_dir/helper/com.tessaly.Gardwell"
kavo="$build_dir/bin/kavo"

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export HOME="$work/home"
mkdir -p "$HOME" "$work/run"
: > "$work/all-cores.conf"

# A small machine, then the planted files and the family that finds each of them.
python3 "$here/generate_machine.py" --out "$work/gen" --users 1 --files 200 --families 20 \
    >/dev/null
planted="$(ls -d "$work/gen/machine/Users/"*)/Library/Application Support/Planted"
python3 - "$planted" "$findings" "$work/gen/rules.xml" "$name_length" <<'PYTHON'
import os, sys
folder, count, rules = sys.argv[1], int(sys.argv[2]), sys.argv[3]
padding = "x" * max(0, int(sys.argv[4]) - len("planted000000.js"))
# Directly in the folder: a match further down names the sub-folder that holds it, once.
os.makedirs(folder, exist_ok=True)
for number in range(count):
    with open(os.path.join(folder, "planted%06d%s.js" % (number, padding)), "w") as out:
        out.write("var beacon = 'planted-beacon-%06x';\n" % number)
with open(rules) as document:
    text = document.read()
family = ('  <adware name="PlantedMany">\n'
          '    <item type="contentAtPath" relativeTo="home" filename="^planted.*\\.js$" '
          'havingContent="planted-beacon-[0-9a-f]{6}" recursionDepth="1">'
          'Library/Application Support/Planted</item>\n'
          '  </adware>\n')
with open(rules, "w") as document:
    document.write(text.replace("</zelkmsigs>", family + "</zelkmsigs>"))
PYTHON
"$build_dir/resources/tessaly-encode-rules" "$work/gen/rules.xml" "$work/gen/signatures.ref"
machine="$work/gen/machine"
sync
find "$machine" -type f -exec cat {} + >/dev/null

# kavo as root, as the README runs it: the rule file in its data folder, its settings.dat (a
# fresh rules stamp) in its working folder, where it writes ScanResults.xml.
mkdir -p "$XDG_DATA_HOME/Tessaly"
cp "$work/gen/signatures.ref" "$XDG_DATA_HOME/Tessaly/signatures.ref"
scan_env="env TESSALY_ROOT=$(printf %q "$machine") TESSALY_CONFIG=$(printf %q "$work/all-cores.conf")"
(cd "$work/run" && $scan_env "$build_dir/examples/tessaly-demo-settings" \
    "$machine/Library/Application Support/com.tessaly.quarantine/" >/dev/null)
kavo_command="cd $(printf %q "$work/run") && exec $scan_env $(printf %q "$kavo") scan"
helper_command="exec $scan_env $(printf '%q %q %q %q' "$helper_bench" "$helper" \
    "$work/gen/signatures.ref" "$work/helper-scan.log")"

# One run of each first: it stores the compiled patterns, and says what each found.
sh -c "$kavo_command" > "$work/kavo.out" 2>/dev/null || true
sh -c "$helper_command" > "$work/helper.out" 2>"$work/helper.err" || {
    cat "$work/helper.err" >&2
    exit 1
}
echo "== $findings planted files; helper scan: $(cat "$work/helper.out")"
echo "   kavo scan listed $(grep -c "planted[0-9]*\.js" "$work/kavo.out" || true) of them"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for ((run = 0; run < runs; ++run)); do
    /usr/bin/time -f '%e %M' -o "$work/time.kavo.$run" sh -c "$kavo_command" >/dev/null 2>&1 || true
    /usr/bin/time -f '%e %M' -o "$work/time.helper.$run" sh -c "$helper_command" >/dev/null 2>&1 || true
done
# The last line of each: kavo's non-zero status (1: threats found) comes first.
figure() { tail -qn 1 "$work"/time."$1".* | cut -d' ' -f"$2" | median; }
kavo_s=$(figure kavo 1); kavo_kib=$(figure kavo 2)
helper_s=$(figure helper 1); helper_kib=$(figure helper 2)
printf 'kavo scan %.2f s, %d MiB; helper scan %.2f s, %d MiB; helper/kavo: time %.2fx, memory %.2fx\n' \
    "$kavo_s" "$((kavo_kib / 1024))" "$helper_s" "$((helper_kib / 1024))" \
    "$(echo "$helper_s / $kavo_s" | bc -l)" "$(echo "$helper_kib / $kavo_kib" | bc -l)"
