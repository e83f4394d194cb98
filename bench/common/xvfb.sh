# shellcheck shell=bash
# Sourced by the run scripts of benchmarks that show windows: starts an Xvfb of their own on a
# free display (-displayfd), uses the real xcb platform on it, and stops it on exit.
bench_start_xvfb() {
  local dir
  dir=$(mktemp -d /tmp/tolvine-bench-xvfb.XXXXXX)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  BENCH_XVFB_PID=$!
  trap 'kill "$BENCH_XVFB_PID" 2>/dev/null; rm -rf "'"$dir"'"' EXIT
  local _
  for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    kill -0 "$BENCH_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
    echo "bench: Xvfb did not start" >&2
    return 1
  fi
  DISPLAY=":$(head -1 "$dir/display")"
  export DISPLAY QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY
}
