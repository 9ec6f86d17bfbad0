#!/bin/sh
# Runs the real-engine tests inside the virtual display: starts a window manager
# when there is one (the title bar's buttons need it) and WebKitWebDriver on a
# free port for the tests that share it, and stops both afterwards.
set -eu
port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
export WEBKIT_DISABLE_COMPOSITING_MODE=1
wm=""
if command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >"${QNLY_ARTIFACTS:-.}/openbox.log" 2>&1 &
  wm=$!
  export QNLY_WINDOW_MANAGER=1
  sleep 1
fi
WebKitWebDriver --port="$port" >"${QNLY_ARTIFACTS:-.}/webdriver.log" 2>&1 &
driver=$!
trap 'kill "$driver" 2>/dev/null || true; [ -z "$wm" ] || kill "$wm" 2>/dev/null || true' EXIT
sleep 1
QNLY_WEBDRIVER_URL="http://127.0.0.1:$port" npm exec --offline -- vitest run --config e2e/vitest.config.ts "$@"
