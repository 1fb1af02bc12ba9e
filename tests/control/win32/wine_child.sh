#!/usr/bin/env bash
# Starts a Windows program (zekhost.exe, Wine's cscript) under Wine for a test that runs under
# Wine itself: every child of such a test starts as a Unix program. Its standard output and
# error are joined through one pipe, so that both reach the caller's log in order.
#   wine_child.sh WINE_RUN PROGRAM [args...]
set -o pipefail
wine_run=$1
shift
"$wine_run" "$@" 2>&1 | cat
