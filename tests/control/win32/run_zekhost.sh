#!/usr/bin/env bash
# Starts zekhost.exe under Wine for a test that runs under Wine itself, its standard output and
# error joined through one pipe so that both reach the caller's log in order.
#   run_zekhost.sh WINE_RUN ZEKHOST_EXE [args...]
set -o pipefail
wine_run=$1
shift
"$wine_run" "$@" 2>&1 | cat
