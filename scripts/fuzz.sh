#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang, libFuzzer and the address and undefined-behaviour
# sanitizers into build-fuzz/, then fuzzes each for a while, starting from its saved inputs.
#   [JOBS=n] scripts/fuzz.sh [seconds per target (default 60)] [target ...]
# Targets: RuleFile PropertyList KeyedArchive ChromeJson ExtensionPackage RestoreList.
# New inputs stay in build-fuzz/corpus/; a crash is written to build-fuzz/artifacts/. Once it is
# mended, save the crash input as fuzz/corpus/<target>/crash-<what> so the replay test keeps it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(RuleFile PropertyList KeyedArchive ChromeJson ExtensionPackage RestoreList)

# The build's packages, then clang and libFuzzer for this script alone (the normal build and CI
# use neither).
"$here/scripts/packages.sh"
missing=()
for p in clang libclang-rt-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq >/dev/null
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
export CCACHE_DIR="${CCACHE_DIR:-$here/.ccache}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
out="$here/build-fuzz"
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DTESSALY_FUZZ=ON -DTESSALY_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j "${JOBS:-$(nproc)}" --target "${targets[@]/#/tessaly-fuzz-}"

# Like the tests: nothing of the real machine, its users or its settings.
home="$out/home"
mkdir -p "$home" "$out/artifacts"
: >"$home/tessaly.conf"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" TESSALY_ROOT="$home/no-machine" TESSALY_CONFIG="$home/tessaly.conf" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-session-bus" \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-system-bus"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

status=0
for target in "${targets[@]}"; do
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: $seconds s"
  "$out/fuzz/tessaly-fuzz-$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=262144 -artifact_prefix="$out/artifacts/$target-" -print_final_stats=1 \
    "$corpus" "$here/fuzz/corpus/$target" || status=1
done
exit $status
