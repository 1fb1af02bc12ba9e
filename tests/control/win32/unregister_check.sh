#!/usr/bin/env bash
# Unregisters the control's module under Wine and checks what is left: no class, ProgID, type
# library or category membership, while both categories stay.
#   unregister_check.sh WINE_RUN MODULE_WINDOWS_PATH
set -uo pipefail
wine_run=$1
module=$2
status=0
"$wine_run" regsvr32 /u /s "$module" || { echo "regsvr32 /u failed: $?"; status=1; }
gone=('HKCR\CLSID\{A071BCDB-D7FA-465F-93BB-642BC4CF06BF}'
      'HKCR\CLSID\{8BC1F9EB-FB3D-4553-9D5B-A1D40C717113}'
      'HKCR\ZEK_ROWAN.zek_rowanCtrl.1'
      'HKCR\TypeLib\{3ABA7C44-A244-42EA-8D51-3BB2875909E0}\1.0'
      'HKCR\Interface\{628C81C2-5AB7-4E01-8536-8A038AFF8C3E}'
      'HKCR\Interface\{B933F533-4794-475D-AB31-AB94FE5B161C}')
for key in "${gone[@]}"; do
  if "$wine_run" reg query "$key" >/dev/null 2>&1; then
    echo "still registered: $key"
    status=1
  fi
done
kept=('HKCR\Component Categories\{7DD95801-9882-11CF-9FA9-00AA006C42C4}'
      'HKCR\Component Categories\{7DD95802-9882-11CF-9FA9-00AA006C42C4}')
for key in "${kept[@]}"; do
  if ! "$wine_run" reg query "$key" >/dev/null 2>&1; then
    echo "category gone: $key"
    status=1
  fi
done
[ $status = 0 ] && echo "unregister_check: class, type library and membership gone; categories kept"
exit $status
