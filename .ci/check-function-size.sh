#!/usr/bin/env bash
# Fails when a routine of the shipped code (framework, host layer, tools,
# modules) runs over 60 lines, unless .ci/function-size-exceptions names it
# with a reason. Uses clang-tidy's readability-function-size check over the
# compile commands of a configured build (default: build/).
#
# A source clang-tidy cannot read (an error or fatal error, or a non-zero
# exit) is checked for nothing, so it fails the check too, unless
# .ci/function-size-unreadable names it with a reason.
#   usage: bash .ci/check-function-size.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
db=$build/compile_commands.json
[ -f "$db" ] || { echo "check-function-size: $db is missing (configure the build first)" >&2; exit 2; }
command -v clang-tidy >/dev/null || { echo "check-function-size: clang-tidy is not installed" >&2; exit 2; }

areas='framework|host|tools|modules|deliverables'
sources=$(python3 - "$db" "$root" "$areas" <<'PY'
import json, re, sys
db, root, areas = sys.argv[1], sys.argv[2].rstrip('/') + '/', sys.argv[3]
files = {e['file'] for e in json.load(open(db))}
print('\n'.join(sorted(f for f in files if re.match(re.escape(root) + '(' + areas + ')/', f))))
PY
)
[ -n "$sources" ] || { echo "check-function-size: $db lists no source of $areas" >&2; exit 2; }

# One clang-tidy run per source, its findings, messages and exit status kept
# in files of their own (numbered by the source's line in $sources).
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
printf '%s\n' "$sources" >"$results/sources"
tidy_one() {
  local n=$1 source
  source=$(sed -n "${n}p" "$results/sources")
  local status=0
  clang-tidy -p "$build" --quiet --checks='-*,readability-function-size' \
    --config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 60}]}' \
    --header-filter="^$root/($areas)/" "$source" >"$results/$n.out" 2>"$results/$n.err" || status=$?
  echo "$status" >"$results/$n.status"
}
export -f tidy_one
export build root areas results
seq "$(printf '%s\n' "$sources" | wc -l)" | xargs -P "$(nproc)" -I{} bash -c 'tidy_one {}'

# Sources clang-tidy could not read: a non-zero exit, or an error in its output.
unreadable=$(
  n=0
  while IFS= read -r source; do
    n=$((n + 1))
    if [ "$(cat "$results/$n.status")" != 0 ] ||
      grep -qE '(^|: )(fatal )?error: ' "$results/$n.out" "$results/$n.err"; then
      echo "${source#"$root/"}"
    fi
  done <"$results/sources"
)
listed_unreadable=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' .ci/function-size-unreadable | awk '{print $1}' | sort -u)
unlisted_unreadable=$(comm -23 <(printf '%s\n' "$unreadable" | sed '/^$/d' | sort) <(printf '%s\n' "$listed_unreadable"))
read_again=$(comm -13 <(printf '%s\n' "$unreadable" | sed '/^$/d' | sort) <(printf '%s\n' "$listed_unreadable"))
unreasoned=$(sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' .ci/function-size-unreadable | grep -v '#[[:space:]]*[^[:space:]]' || true)

# Each finding as "path:function" (relative path), once even when a header is
# seen from several sources.
found=$(cat "$results"/*.out | sed -n "s|^$root/\([^:]*\):[0-9]*:[0-9]*: warning: function '\([^']*\)' exceeds.*|\1:\2|p" | sort -u)
allowed=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' .ci/function-size-exceptions | awk '{print $1}' | sort -u)
over=$(comm -23 <(printf '%s\n' "$found" | sed '/^$/d') <(printf '%s\n' "$allowed"))
stale=$(comm -13 <(printf '%s\n' "$found" | sed '/^$/d') <(printf '%s\n' "$allowed"))

total=$(printf '%s\n' "$sources" | wc -l)
unread=$(printf '%s\n' "$unreadable" | sed '/^$/d' | wc -l)
listed=$(printf '%s\n' "$listed_unreadable" | sed '/^$/d' | wc -l)
echo "check-function-size: clang-tidy read $((total - unread)) of $total sources ($listed listed as unreadable)"
failed=0
if [ -n "$unlisted_unreadable" ]; then
  echo "check-function-size: clang-tidy cannot read these sources, so nothing in them is checked; make them" \
    "readable (or add a reasoned line to .ci/function-size-unreadable):" >&2
  for source in $unlisted_unreadable; do
    n=$(grep -nxF "$root/$source" "$results/sources" | cut -d: -f1)
    echo "  $source (exit status $(cat "$results/$n.status"))" >&2
    grep -hE '(^|: )(fatal )?error: ' "$results/$n.out" "$results/$n.err" | head -n 3 | sed 's/^/    /' >&2 || true
  done
  failed=1
fi
if [ -n "$read_again" ]; then
  echo "check-function-size: .ci/function-size-unreadable names sources clang-tidy now reads; remove them:" >&2
  printf '  %s\n' $read_again >&2
  failed=1
fi
if [ -n "$unreasoned" ]; then
  echo "check-function-size: every line of .ci/function-size-unreadable needs its reason after '#':" >&2
  printf '  %s\n' "$unreasoned" >&2
  failed=1
fi
if [ -n "$over" ]; then
  echo "check-function-size: these routines run over 60 lines; split them into named steps (or add a reasoned line to .ci/function-size-exceptions):" >&2
  printf '  %s\n' $over >&2
  failed=1
fi
if [ -n "$stale" ]; then
  echo "check-function-size: .ci/function-size-exceptions names routines that are no longer over 60 lines; remove them:" >&2
  printf '  %s\n' $stale >&2
  failed=1
fi
[ "$failed" = 0 ] || exit 1
echo "check-function-size: no routine over 60 lines outside $(printf '%s\n' "$allowed" | sed '/^$/d' | wc -l) listed exceptions"
