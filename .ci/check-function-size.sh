#!/usr/bin/env bash
# Fails when a routine of the shipped code (framework, host layer, tools,
# modules) runs over 60 lines, unless .ci/function-size-exceptions names it
# with a reason. Uses clang-tidy's readability-function-size check over the
# compile commands of a configured build (default: build/).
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
report=$(mktemp)
trap 'rm -f "$report"' EXIT
printf '%s\n' "$sources" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet \
  --checks='-*,readability-function-size' \
  --config='{CheckOptions: [{key: readability-function-size.LineThreshold, value: 60}]}' \
  --header-filter="^$root/($areas)/" 2>/dev/null >"$report" || true

# Each finding as "path:function" (relative path), once even when a header is
# seen from several sources.
found=$(sed -n "s|^$root/\([^:]*\):[0-9]*:[0-9]*: warning: function '\([^']*\)' exceeds.*|\1:\2|p" "$report" | sort -u)
allowed=$(sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' .ci/function-size-exceptions | awk '{print $1}' | sort -u)
over=$(comm -23 <(printf '%s\n' "$found" | sed '/^$/d') <(printf '%s\n' "$allowed"))
stale=$(comm -13 <(printf '%s\n' "$found" | sed '/^$/d') <(printf '%s\n' "$allowed"))
if [ -n "$over" ]; then
  echo "check-function-size: these routines run over 60 lines; split them into named steps (or add a reasoned line to .ci/function-size-exceptions):" >&2
  printf '  %s\n' $over >&2
  exit 1
fi
if [ -n "$stale" ]; then
  echo "check-function-size: .ci/function-size-exceptions names routines that are no longer over 60 lines; remove them:" >&2
  printf '  %s\n' $stale >&2
  exit 1
fi
echo "check-function-size: no routine over 60 lines outside $(printf '%s\n' "$allowed" | sed '/^$/d' | wc -l) listed exceptions"
