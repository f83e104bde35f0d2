#!/bin/sh
# Installs the locked npm packages when they are missing or stale, then builds dist/.
set -e
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run --silent build
