#!/usr/bin/env bash
# Shows that a record changed in C++ fails the page's and the plug-ins' type checks rather than a
# user: writes the generated TypeScript with one member renamed (as a renamed C++ member would
# write it) into copies of both trees, then expects each type check to fail in a file that reads
# that member, and on that member only.
#   drift_test.sh <tavix-typegen> <source root> <node>
# The unchanged trees pass the same checks in studio.web.typecheck and
# studio.agent_plugins.typecheck; here every diagnostic must name the renamed member, so the
# copies themselves add no fault that could stand in for the one looked for.
set -euo pipefail
generator=$1
root=$2
node=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

web=studio/web
plugins=studio/assets/agent-plugins

# The tree's sources and settings; its packages are linked, not copied.
copy() {
  mkdir -p "$work/$1"
  tar -C "$root/$1" --exclude=./node_modules --exclude=./dist -cf - . | tar -C "$work/$1" -xf -
  ln -s "$root/$1/node_modules" "$work/$1/node_modules"
}
copy "$web"
copy "$plugins"

"$generator" "$work" "$work" --rename PathFacts.isDir=isDirectory --rename RunScope.message=text

failed=0
# expect <check> <status> <diagnostic lines> <file that reads the member> <old name> <new name>
expect() {
  local check=$1 status=$2 diagnostics=$3 file=$4 old=$5 new=$6 bad=0
  if [ "$status" = 0 ]; then
    echo "[typegen] $check passed with $old renamed to $new: a drift would go unseen" >&2
    failed=1
    return
  fi
  if ! grep -qF "$file" <<<"$diagnostics"; then
    echo "[typegen] $check failed, but not in $file:" >&2
    printf '%s\n' "$diagnostics" | head -20 >&2
    bad=1
  fi
  local other
  other=$(grep -vF -e "'$old'" -e "'$new'" -e "\"$old\"" <<<"$diagnostics" || true)
  if [ -n "$other" ]; then
    echo "[typegen] $check failed on more than the renamed $old:" >&2
    printf '%s\n' "$other" | head -20 >&2
    bad=1
  fi
  if [ "$bad" = 0 ]; then echo "[typegen] $check fails on the renamed $old in ${file//[\"(]/}, as it should"; else failed=1; fi
}

# The page: svelte-check as studio.web.typecheck runs it, one diagnostic a line.
status=0
out=$(cd "$work/$web" && "$node" node_modules/svelte-check/bin/svelte-check --tsconfig ./tsconfig.json \
  --fail-on-warnings --output machine 2>&1) || status=$?
expect svelte-check "$status" "$(grep -E '^[0-9]+ (ERROR|WARNING) ' <<<"$out" || true)" \
  '"src/lib/dialogs.ts"' isDir isDirectory

# The plug-ins: tsc as studio.agent_plugins.typecheck runs it.
status=0
out=$(cd "$work/$plugins" && "$node" node_modules/typescript/bin/tsc -p tsconfig.json --pretty false 2>&1) || status=$?
expect tsc "$status" "$(grep -E ': error TS[0-9]+:' <<<"$out" || true)" 'shared/model.ts(' message text

exit "$failed"
