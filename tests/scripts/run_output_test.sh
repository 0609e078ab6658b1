#!/usr/bin/env bash
# scripts/run ARGS: standard output carries camhost's output only; installing and building report on
# stderr. Runs a copy of the script against stand-ins for setup-deps, build and camhost.
set -euo pipefail
source_root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/build/host"
cp "$source_root/scripts/run" "$work/scripts/run"
printf '#!/bin/sh\necho "installing packages"\n' >"$work/scripts/setup-deps"
printf '#!/bin/sh\necho "[ 50%%] Building"\n' >"$work/scripts/build"
printf '#!/bin/sh\necho "camhost $*"\n' >"$work/build/host/camhost"
chmod +x "$work/scripts/"* "$work/build/host/camhost"

out="$(BUILD_DIR="$work/build" "$work/scripts/run" list --stream 1 2>"$work/err")"
expected="camhost list --stream 1"
[ "$out" = "$expected" ] || { echo "stdout was: $out"; exit 1; }
grep -q "installing packages" "$work/err" && grep -q "Building" "$work/err" || { echo "stderr was: $(cat "$work/err")"; exit 1; }
echo "scripts/run: camhost's output alone on stdout"
