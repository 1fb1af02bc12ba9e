// The system library: OS layer, locked lists and timer pool, object pool and log writer, MD5.
#pragma once

#include "system/md5.h"
#include "system/sys_list.h"
#include "system/sys_objpool.h"
#include "system/sys_os.h"
