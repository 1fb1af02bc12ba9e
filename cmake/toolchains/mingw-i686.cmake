# 32-bit Windows; built and checked only (this machine cannot execute 32-bit programs).
set(ZEK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
