#!/usr/bin/env bash
# The pipeline's event-loop stall on a 3840x2160 X server of its own, with a bus and a window manager.
# Usage: bench/app/pipeline_stall.sh [RUNS] [marks]   (build first: cmake --build build --target bench_pipeline_stall)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LUMORA_BUILD_DIR:-$root/build}
exec 3>/tmp/lumora-bench-display.$$
Xvfb -displayfd 3 -nolisten tcp -screen 0 3840x2160x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f /tmp/lumora-bench-display.$$' EXIT
for _ in $(seq 100); do [[ -s /tmp/lumora-bench-display.$$ ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 /tmp/lumora-bench-display.$$)
export QT_QPA_PLATFORM=xcb XDG_SESSION_TYPE=x11
dbus-run-session -- "$build/bench/app/bench_pipeline_stall" "${1:-3}" ${2:+"$2"}
