#!/usr/bin/env bash
# The quarantine benchmark: builds tessaly-quarantine-bench, writes two items on this disk and
# times, side by side in one run (medians of RUNS runs, default 3, each a whole process timed with
# /usr/bin/time, caches warm), quarantining an item (archive it, read it back, remove it) against
# `tar -c | gzip -1` of the same item, and restoring it against `tar -x` of that (gzip -d):
#   bundle:      a 300 MiB application bundle, 270 MiB of it data that does not compress;
#   small files: 65,536 files of 1 to 4 KiB in 256 folders (SMALL_FOLDERS=n: n folders).
# Quarantining removes the item, so it is also set beside `tar | gzip -1` followed by `rm -rf`;
# restoring makes sure its files are on the disk (syncfs), so it is set beside `tar -x; sync`.
# Run as root (the quarantine is root's).
# --only limits instead states the peak memory of quarantining and restoring items at the limits
# of what an item may hold (one run each, no contenders):
#   entries: 500,000 entries (500 folders of 999 empty files) whose names come to 32 MiB less a
#            little, both limits at once;
#   names:   one folder of 131,000 empty files with 255-byte names (the longest a name may be),
#            32 MiB less a little.
#
#   bench/quarantine.sh [--only bundle|small|limits]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="${BUILD_DIR:-$source_dir/build}"
# On a disk, not a memory file system: what a user's disk costs.
work="$(mktemp -d "${BENCH_TMPDIR:-/var/tmp}/tessaly-quarantine-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
runs="${RUNS:-3}"
only="${2:-}"
[ "${1:-}" = "--only" ] || only=""

[ "$(id -u)" -eq 0 ] || { echo "run as root: the quarantine is root's" >&2; exit 2; }
[ -x /usr/bin/time ] || apt-get install -y -qq time >/dev/null

cmake -S "$source_dir" -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" --target tessaly-quarantine-bench -j 4 >/dev/null
bench="$build_dir/bench/tessaly-quarantine-bench"
# Restore acts only below the disk named, as it does for kavo.
export HOME="$work/home" XDG_CACHE_HOME="$work/home/.cache" TESSALY_ROOT="$work/disk"
mkdir -p "$HOME" "$work/quarantine" "$work/disk"

if [ "$only" = "limits" ]; then
    python3 - "$work/disk" <<'PY'
import os, sys
disk = sys.argv[1]
def touch(path):
    os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
# Paths below the item count: "folder-nnn" (10 bytes) and "folder-nnn/" + 55 bytes (66 bytes).
entries = os.path.join(disk, 'Entry Limit')
for d in range(500):
    folder = os.path.join(entries, f'folder-{d:03}')
    os.makedirs(folder)
    for i in range(999):
        touch(os.path.join(folder, f'{i:03}-' + 'e' * 51))
names = os.path.join(disk, 'Name Limit')
os.makedirs(names)
for i in range(131000):
    touch(os.path.join(names, f'{i:06}-' + 'n' * 248))
PY
    sync
    for item in "Entry Limit" "Name Limit"; do
        count=$(find "$work/disk/$item" -mindepth 1 | wc -l)
        bytes=$(cd "$work/disk/$item" && find . -mindepth 1 -printf '%P\n' | awk '{n += length($0)} END {print n}')
        /usr/bin/time -f "%e %M" -o "$work/q" "$bench" quarantine "$work/quarantine" \
            "$work/disk/$item" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
        uuid="$(cat "$work/out")"
        /usr/bin/time -f "%e %M" -o "$work/r" "$bench" restore "$work/quarantine" "$uuid" \
            >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
        read -r qs qm <"$work/q"
        read -r rs rm_ <"$work/r"
        printf '%s: %d entries, %.1f MiB of names: quarantine %ss, peak %d MiB; restore %ss, peak %d MiB\n' \
            "$item" "$count" "$(awk -v b="$bytes" 'BEGIN{print b / 1048576}')" \
            "$qs" $((qm / 1024)) "$rs" $((rm_ / 1024))
        rm -rf "${work:?}/disk/$item"
    done
    exit 0
fi

python3 - "$work/disk" <<'PY'
import os, random, sys
disk = sys.argv[1]
rng = random.Random(56)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
         for _ in range(4000)]
def text(size):
    out = []
    total = 0
    while total < size:
        w = rng.choice(words)
        out.append(w)
        total += len(w) + 1
    return (' '.join(out))[:size].encode()
bundle = os.path.join(disk, 'Big Installer.app', 'Contents')
os.makedirs(os.path.join(bundle, 'Resources'))
with open(os.path.join(bundle, 'payload.dmg'), 'wb') as f:
    for _ in range(270):
        f.write(os.urandom(1 << 20))
for i in range(30):
    with open(os.path.join(bundle, 'Resources', f'strings-{i}.txt'), 'wb') as f:
        f.write(text(1 << 20))
small = os.path.join(disk, 'Small Kit')
for d in range(int(os.environ.get("SMALL_FOLDERS", "256"))):
    folder = os.path.join(small, f'folder-{d:03}')
    os.makedirs(folder)
    for i in range(256):
        with open(os.path.join(folder, f'file-{i:03}.txt'), 'wb') as f:
            f.write(text(rng.randint(1024, 4096)))
PY
sync

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() { # <label> <command...>: appends "seconds peak-KiB" to $work/<label>
    local label="$1"; shift
    # Every contender starts from data on the disk, not waiting in the page cache to be written.
    sync
    /usr/bin/time -f "%e %M" -o "$work/last" "$@" >"$work/out" 2>"$work/err" \
        || { cat "$work/err" >&2; exit 1; }
    cat "$work/last" >>"$work/$label"
}

for item in "Big Installer.app" "Small Kit"; do
    case "$item:$only" in "Big Installer.app:small"|"Small Kit:bundle") continue ;; esac
    key="$(echo "$item" | tr -cd 'A-Za-z')"
    for _ in $(seq "$runs"); do
        timed "$key-tar" sh -c "tar -cf - -C '$work/disk' '$item' | gzip -1 >'$work/item.tgz'"
        mkdir "$work/untar"
        timed "$key-untar" tar -xzf "$work/item.tgz" -C "$work/untar"
        # Restore makes sure what it wrote is on the disk before the archive goes.
        mkdir "$work/untar-sync"
        timed "$key-untarsync" sh -c "tar -xzf '$work/item.tgz' -C '$work/untar-sync' && sync"
        rm -rf "$work/untar-sync"
        # Quarantining also removes the item: the same with the copy removed after it.
        timed "$key-tarrm" sh -c "tar -cf - -C '$work/untar' '$item' | gzip -1 >'$work/again.tgz' \
            && rm -rf '$work/untar/$item'"
        rm -rf "$work/untar" "$work/item.tgz" "$work/again.tgz"
        timed "$key-quarantine" "$bench" quarantine "$work/quarantine" "$work/disk/$item"
        uuid="$(cat "$work/out")"
        timed "$key-restore" "$bench" restore "$work/quarantine" "$uuid"
    done
    q=$(awk '{print $1}' "$work/$key-quarantine" | median)
    t=$(awk '{print $1}' "$work/$key-tar" | median)
    r=$(awk '{print $1}' "$work/$key-restore" | median)
    x=$(awk '{print $1}' "$work/$key-untar" | median)
    tr_=$(awk '{print $1}' "$work/$key-tarrm" | median)
    xs=$(awk '{print $1}' "$work/$key-untarsync" | median)
    qm=$(awk '{print $2}' "$work/$key-quarantine" | median)
    rm_=$(awk '{print $2}' "$work/$key-restore" | median)
    printf '%s: quarantine %ss (tar | gzip -1 %ss, %sx; then rm -rf %ss, %sx), restore %ss (tar -xzf %ss, %sx; then sync %ss, %sx); peak %d MiB, %d MiB\n' \
        "$item" "$q" "$t" "$(awk -v a="$q" -v b="$t" 'BEGIN{printf "%.2f", a/b}')" \
        "$tr_" "$(awk -v a="$q" -v b="$tr_" 'BEGIN{printf "%.2f", a/b}')" \
        "$r" "$x" "$(awk -v a="$r" -v b="$x" 'BEGIN{printf "%.2f", a/b}')" \
        "$xs" "$(awk -v a="$r" -v b="$xs" 'BEGIN{printf "%.2f", a/b}')" \
        $((qm / 1024)) $((rm_ / 1024))
done
