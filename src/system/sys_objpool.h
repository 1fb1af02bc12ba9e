// Fixed pool of equal objects handed out last in, first out; and the log writer.
#pragma once

#include <cstdarg>
#include <ctime>

#include "system/sys_os.h"

typedef void* (*ObjCtor)();
typedef void (*ObjDtor)(void* obj);

struct ObjPool {
    SysMutex* mutex;
    ObjCtor ctor;
    ObjDtor dtor;
    void** slotMem;
    void** slots;
    void** top; // slot of the most recently freed object; one before the first when none free
    int count;
    int freeCount;
    int objSize;
    char name[32];
};

ObjPool* sys_objpool_create(int count, int objSize, const char* name);
ObjPool* sys_objpool_create_ex(int count, int objSize, ObjCtor ctor, ObjDtor dtor,
                               const char* name);
int sys_objpool_fill(ObjPool* pool);
void* sys_get_obj(ObjPool* pool);
void sys_free_obj(ObjPool* pool, void* obj);
void sys_objpool_destroy(ObjPool* pool);

enum {
    SYS_LOG_FATAL = 0,
    SYS_LOG_BUG,
    SYS_LOG_ERROR,
    SYS_LOG_WARNING,
    SYS_LOG_INFO1,
    SYS_LOG_INFO2,
    SYS_LOG_INFO3,
    SYS_LOG_INFO4,
    SYS_LOG_INFO5,
    SYS_LOG_INFO6,
    SYS_LOG_INFO7,
    SYS_LOG_INFO8,
    SYS_LOG_LEVELS
};

typedef void (*SysLogHook)(const char* file, int line, int level, const char* fmt, va_list ap);

extern int g_logEnabled[SYS_LOG_LEVELS];
extern SysLogHook g_logHook;
extern char g_logPrefix[256];

int sys_log_print(const char* file, int line, int level, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Switches: every level starts off, no hook, empty prefix.
void sys_log_enable(int level, int on);
void sys_log_set_hook(SysLogHook hook);
// The prefix is cut so that the day's file name fits its 256 bytes.
void sys_log_set_prefix(const char* prefix);
// Test seam: the clock the writer reads (null restores time()).
void sys_log_set_clock(time_t (*clock)());
