#!/usr/bin/env bash
# A short run of every fuzz target from its corpus in the tree (scripts/fuzz runs longer).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/fuzz --smoke "${BRINDLE_FUZZ_SECONDS:-20}"
