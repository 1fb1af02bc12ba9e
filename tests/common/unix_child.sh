#!/bin/sh
# Runs a Unix peer for a test that runs under Wine. Wine starts Unix programs but can neither
# wait for nor signal them, so this writes the peer's pid to <status>.pid and, when the peer
# ends, its exit status (128 + signal when it was killed) to <status>.
#   unix_child.sh <status> <program> [args...]
status=$1
shift
"$@" </dev/null &
child=$!
echo "$child" >"$status.pid.tmp" && mv "$status.pid.tmp" "$status.pid"
wait "$child"
rc=$?
echo "$rc" >"$status.tmp" && mv "$status.tmp" "$status"
