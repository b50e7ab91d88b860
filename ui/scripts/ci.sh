#!/usr/bin/env bash
# Builds the front end and runs its unit and browser tests. Works from any cwd.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Reinstall only when node_modules is missing or older than the lock file.
stamp=node_modules/.package-lock.json
if [[ ! -d node_modules || ! -f $stamp || package-lock.json -nt $stamp ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

npm run --silent build
npx vitest run
npx vitest run --config browser/vitest.config.mjs
