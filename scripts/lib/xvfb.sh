# Starts a private Xvfb for this script's run and stops it on exit.
start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return; fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X${n}-lock" ] && continue
    # -noreset: the server would otherwise reset whenever its last client
    # left, refusing the next one for a moment.
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 50); do
      if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
        export DISPLAY=":$n"
        trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
        return
      fi
      sleep 0.1
    done
    kill $XVFB_PID 2>/dev/null || true
  done
  echo "could not start Xvfb" >&2
  return 1
}
