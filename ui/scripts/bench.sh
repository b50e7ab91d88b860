#!/usr/bin/env bash
# Builds the front end if needed and runs the flood benchmark in headless Chromium.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
[[ -f dist/index.html ]] || npm run --silent build
node bench/flood.mjs
