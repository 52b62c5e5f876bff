#!/usr/bin/env bash
# The README's demo from a clone a plain user owns (as a clone in a home folder is): run.sh
# -remove quarantines the findings and ends with 0, "run.sh quarantine -list" names them and
# "run.sh quarantine -restoreall" puts them back. The clone holds only what run.sh reads; the
# programs come from the build tree (DEMO_BUILD_DIR), so nothing is built again. Needs root, as
# the demo's kavo runs as root (77: skipped).
# Arguments: the source tree, the build tree.
set -uo pipefail
source_dir=$1
build=$(cd "$2" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "the demo's kavo runs as root: skipped"; exit 77; }
owner=nobody
id "$owner" >/dev/null 2>&1 || { echo "no user $owner to own the clone: skipped"; exit 77; }

# Whether root alone may write the folder and every folder above it (a sticky one counts above
# a folder of root's), as the quarantine demands.
root_only() {
  local path=$1 uid mode
  while :; do
    read -r uid mode < <(stat -L -c '%u %a' "$path") || return 1
    [ "$uid" -eq 0 ] || return 1
    if (((8#$mode & 8#022) != 0)); then
      (((8#$mode & 8#1000) != 0)) || return 1
      [ "$path" != "$1" ] || return 1
    fi
    [ "$path" = / ] && return 0
    path=$(dirname "$path")
  done
}

work=$(mktemp -d "$build/tests/demo-clone.XXXXXX")
quarantine_base=""
cleanup() {
  rm -rf -- "$work"
  [ -n "$quarantine_base" ] && rm -rf -- "$quarantine_base"
}
trap cleanup EXIT
for base in "$build/tests/root-only" /run; do
  { mkdir -p "$base" && chmod 0755 "$base"; } 2>/dev/null
  if root_only "$base"; then
    quarantine_base=$(mktemp -d "$base/tessaly-demo-quarantine.XXXXXX")
    break
  fi
done
[ -n "$quarantine_base" ] || { echo "FAILED: no folder only root may write"; exit 1; }
chmod 0755 "$quarantine_base"

clone="$work/tessaly"
mkdir -p "$clone/scripts" "$clone/examples"
cp "$source_dir/scripts/run.sh" "$clone/scripts/"
cp -a "$source_dir/examples/machine" "$clone/examples/"
chown -R "$owner:" "$work"
chmod 0755 "$work"

fail() {
  echo "FAILED: $*"
  exit 1
}
export DEMO_BUILD_DIR="$build" DEMO_QUARANTINE_BASE="$quarantine_base"
app="$clone/build/demo/machine/Applications/TabNudge.app"

# A quarantine folder below one the user owns is refused: nothing is removed, and that is no
# success.
output=$(DEMO_QUARANTINE_BASE="$work/quarantine" "$clone/scripts/run.sh" -remove -noreboot 2>&1)
status=$?
[ "$status" -eq 1 ] || { echo "$output"; fail "a refused removal ended with $status, not 1"; }
[ -d "$app" ] || fail "TabNudge.app went though the removal was refused"

output=$("$clone/scripts/run.sh" -remove -noreboot 2>&1)
status=$?
echo "$output"
[ "$status" -eq 0 ] || fail "run.sh -remove -noreboot ended with $status"
[ ! -e "$app" ] || fail "TabNudge.app is still on the machine after -remove"

output=$("$clone/scripts/run.sh" quarantine -list 2>&1)
status=$?
echo "$output"
[ "$status" -eq 0 ] || fail "run.sh quarantine -list ended with $status"
grep -qF "$app" <<<"$output" || fail "-list does not name $app"

output=$("$clone/scripts/run.sh" quarantine -restoreall 2>&1)
status=$?
echo "$output"
[ "$status" -eq 0 ] || fail "run.sh quarantine -restoreall ended with $status"
[ -d "$app" ] || fail "TabNudge.app was not restored"

# Only a scan without -remove may count "threats found" (kavo's 1) as success.
output=$("$clone/scripts/run.sh" 2>&1)
status=$?
[ "$status" -eq 0 ] || { echo "$output"; fail "a plain scan ended with $status"; }
echo "the demo quarantined, listed and restored its findings from a clone of $owner's"
