#!/usr/bin/env bash
# Fails when a committed generated TypeScript file differs from what tavix-typegen writes now.
#   check_fresh.sh <tavix-typegen> <source root> [<build folder of the generator>]
set -euo pipefail
generator=$1
root=$2
build=${3:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$generator" "$root" "$out"
stale=0
while IFS= read -r -d '' file; do
  rel=${file#"$out"/}
  if ! cmp -s "$file" "$root/$rel"; then
    echo "[typegen] $rel is stale:" >&2
    diff -u "$root/$rel" "$file" | head -40 >&2 || true
    stale=1
  fi
done < <(find "$out" -type f -print0)
if [ "$stale" != 0 ]; then
  # The build folder this test ran in, as scripts/gen-types takes it (relative to the root when inside).
  where=${build#"$root"/}
  if [ -n "$where" ]; then
    echo "[typegen] regenerate with: TAVIX_BUILD=$where scripts/gen-types" >&2
  else
    echo "[typegen] regenerate with: scripts/gen-types (TAVIX_BUILD names the build folder)" >&2
  fi
  exit 1
fi
echo "[typegen] generated files are fresh"
