#!/bin/sh
# Runs a Windows test program under Wine (the command line given) with its output going to a
# file that is streamed out while it runs, instead of straight into the caller's pipe. Every
# process Wine starts for the program inherits the program's Unix standard error, and now and
# then the headless console host of a child the test killed early outlives it; with the caller's
# pipe in its hands, ctest would wait for the end of that pipe until its time limit.
out=$(mktemp) || exit 125
"$@" >"$out" 2>&1 </dev/null &
pid=$!
tail -n +1 -s 0.1 -f --pid="$pid" "$out" &
tail_pid=$!
trap 'kill "$pid" 2>/dev/null' HUP INT TERM
# A signal interrupts the wait; wait again until the program has really ended.
while :; do
    wait "$pid"
    rc=$?
    kill -0 "$pid" 2>/dev/null || break
done
wait "$tail_pid"
# A test program prints its first line as soon as it starts: one that failed without a word
# never reached its tests (Wine could not bring it up).
if [ "$rc" -ne 0 ] && [ ! -s "$out" ]; then
    echo "wine-test-run: the program ended with exit code $rc before printing anything" >&2
fi
rm -f "$out"
exit "$rc"
