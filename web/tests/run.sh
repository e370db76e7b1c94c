#!/bin/sh
# Runs the browser test of the page that web/build.sh built; skips (77) when the page,
# node or the test's node modules (npm ci in web/) are absent.
#   run.sh SITE ZVPACK ZVUNPACK SHARED_DIR SCREENSHOT
here=$(dirname "$0")
if [ ! -f "$1/zarvel.wasm" ]; then
    echo "skipped: no page built in $1 (web/build.sh)"
    exit 77
fi
if ! command -v node >/dev/null 2>&1; then
    echo "skipped: no node"
    exit 77
fi
exec node "$here/browser_test.mjs" "$@"
