#!/usr/bin/env bash
# Builds and starts a demo host: hswhost in the foreground under a fresh
# temporary host root, its host log copied to the terminal. Stop it with
# Ctrl-C (SIGINT); the root is kept for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${HSW_BUILD:-build}
bash scripts/build
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/hsw-demo-XXXXXX")
echo "demo: host root $ROOT"
echo "demo: host log  $ROOT/var/log/vmkernel.log"
echo "demo: devices   $ROOT/vmfs/devices/char/vmkdriver/"
echo "demo: calls     HSW_HOST_ROOT=$ROOT $BUILD/bin/dpcall -f SCRIPT   (one operation a line)"
echo "demo: commands  export HSW_HOST_ROOT=$ROOT; $BUILD/bin/hswhost ctl help"
export HSW_HOST_ROOT=$ROOT
exec "$BUILD/bin/hswhost" --verbose "$@"
