#!/usr/bin/env bash
# The shipped tessaly.conf.example lists every product setting the programs read, and no other:
# each "Group/Key" the sources name in one of the example's groups is a ";Key=" line of that
# group there.
# Arguments: the source tree, the example file (the build's bundle copy).
set -uo pipefail
source_dir=$1
example=$2
[ -f "$example" ] || { echo "FAILED: no $example"; exit 1; }

listed=$(awk '/^\[[A-Za-z]+\]$/ { group = substr($0, 2, length($0) - 2); next }
              group != "" && /^;[A-Za-z]+=/ { sub(/^;/, ""); sub(/=.*/, ""); print group "/" $0 }' \
  "$example" | sort -u)
groups=$(grep -oE '^\[[A-Za-z]+\]$' "$example" | tr -d '[]' | paste -sd'|')
[ -n "$groups" ] || { echo "FAILED: the example has no groups"; exit 1; }
read_keys=$(cd "$source_dir" &&
  grep -rhoE --include='*.cpp' --include='*.h' "\"($groups)/[A-Za-z]+\"" \
    app base cmdline connections engine helper platform quarantine report webservices xpcservice |
  tr -d '"' | sort -u)

missing=$(comm -13 <(echo "$listed") <(echo "$read_keys"))
unread=$(comm -23 <(echo "$listed") <(echo "$read_keys"))
[ -z "$missing" ] || echo "FAILED: read by the programs but not in the example: $missing"
[ -z "$unread" ] || echo "FAILED: in the example but read by no program: $unread"
[ -z "$missing$unread" ] || exit 1
echo "the example lists the $(wc -l <<<"$listed") settings the programs read"
