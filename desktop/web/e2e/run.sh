#!/bin/sh
# Runs the real-engine tests inside the virtual display: starts WebKitWebDriver
# on a free port, points the tests at it and stops it afterwards.
set -eu
port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
export WEBKIT_DISABLE_COMPOSITING_MODE=1
WebKitWebDriver --port="$port" >"${QNLY_ARTIFACTS:-.}/webdriver.log" 2>&1 &
driver=$!
trap 'kill "$driver" 2>/dev/null || true' EXIT
sleep 1
QNLY_WEBDRIVER_URL="http://127.0.0.1:$port" npm exec --offline -- vitest run --config e2e/vitest.config.ts
