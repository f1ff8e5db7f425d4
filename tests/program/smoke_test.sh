#!/bin/sh
# The built-in self-test as a user starts it: the program file with
# "--smoke-test", a fresh home folder, the display the suite runs under.
# Passes when the program prints exactly "GUI smoke PASS" and exits 0 within
# the time limit. A failed check leaves the window open and its report on
# standard error; the run is then stopped at once instead of at the limit.
program=$1
limit=${2:-60}
if [ -z "$DISPLAY" ]; then
  echo "smoke test: no display (run under xvfb-run)" >&2
  exit 1
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/gustfold-smoke-XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
HOME="$home" "$program" --smoke-test >"$home/stdout" 2>"$home/stderr" &
pid=$!
ticks=0
status=
while [ -z "$status" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
  elif [ -s "$home/stderr" ] || [ "$ticks" -ge $((limit * 10)) ]; then
    sleep 0.5  # let the report finish
    kill "$pid" 2>/dev/null
    wait "$pid"
    status=killed
  else
    sleep 0.1
    ticks=$((ticks + 1))
  fi
done
if [ "$status" = 0 ] && [ "$(cat "$home/stdout")" = "GUI smoke PASS" ] &&
   [ "$(wc -c <"$home/stdout")" -eq 15 ]; then
  echo "GUI smoke PASS"
  exit 0
fi
echo "smoke test failed (exit status: $status)" >&2
echo "--- standard output:" >&2
cat "$home/stdout" >&2
echo "--- standard error:" >&2
cat "$home/stderr" >&2
exit 1
