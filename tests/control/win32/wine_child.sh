#!/usr/bin/env bash
# Starts a Windows program (zekhost.exe, Wine's cscript) under Wine for a test that runs under
# Wine itself: every child of such a test starts as a Unix program. Leading NAME=VALUE
# arguments go into the program's environment (Wine hands a Unix child no WINE* variable of
# its Windows parent). Its standard output and error are joined through one pipe, so that both
# reach the caller's log in order.
#   wine_child.sh WINE_RUN [NAME=VALUE...] PROGRAM [args...]
set -o pipefail
wine_run=$1
shift
while [[ $# -gt 0 && $1 =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
  export "${1?}"
  shift
done
"$wine_run" "$@" 2>&1 | cat
