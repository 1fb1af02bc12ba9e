// Object pool: a fixed number of equal objects made in advance, handed out last in, first out.
#include "system/sys_objpool.h"

#include <cstring>

namespace {

constexpr const char* kPoolFile = "\\vs2005\\system\\src\\app_objPool.cpp";

bool IsFree(const ObjPool* pool, const void* obj) {
    for (int i = 0; i < pool->freeCount; ++i) {
        if (pool->slots[i] == obj)
            return true;
    }
    return false;
}

} // namespace

ObjPool* sys_objpool_create(int count, int objSize, const char* name) {
    return sys_objpool_create_ex(count, objSize, nullptr, nullptr, name);
}

ObjPool* sys_objpool_create_ex(int count, int objSize, ObjCtor ctor, ObjDtor dtor,
                               const char* name) {
    if (count < 0 || objSize < 0)
        return nullptr;
    auto* pool = static_cast<ObjPool*>(sys_malloc(sizeof(ObjPool)));
    if (!pool)
        return nullptr;
    pool->count = count;
    pool->ctor = ctor;
    pool->dtor = dtor;
    pool->objSize = objSize;
    if (name) {
        std::strncpy(pool->name, name, sizeof pool->name - 1);
        pool->name[sizeof pool->name - 1] = '\0';
    }
    if (sys_objpool_fill(pool) != 0) {
        sys_objpool_destroy(pool);
        sys_free(pool);
        return nullptr;
    }
    return pool;
}

int sys_objpool_fill(ObjPool* pool) {
    if (!pool)
        return SYS_ERR_SOCKLIB;
    pool->mutex = sys_mutex_create();
    if (!pool->mutex)
        return SYS_ERR_NOMEM;
    pool->slotMem =
        static_cast<void**>(sys_malloc(sizeof(void*) * static_cast<size_t>(pool->count)));
    if (!pool->slotMem)
        return SYS_ERR_NOMEM;
    pool->slots = pool->slotMem;
    pool->top = pool->slots - 1 + pool->count;
    pool->freeCount = 0;
    for (int i = 0; i < pool->count; ++i) {
        void* obj = pool->ctor ? pool->ctor() : sys_malloc(static_cast<size_t>(pool->objSize));
        if (!obj)
            return SYS_ERR_NOMEM;
        pool->slots[i] = obj;
    }
    pool->freeCount = pool->count;
    return 0;
}

void* sys_get_obj(ObjPool* pool) {
    if (!pool)
        return nullptr;
    sys_mutex_lock(pool->mutex);
    void* obj = nullptr;
    if (pool->freeCount == 0) {
        sys_log_print(kPoolFile, 162, SYS_LOG_FATAL, "Lack of objects in ObjPool:%s !!\n",
                      pool->name);
    } else {
        obj = *pool->top;
        *pool->top = nullptr;
        pool->top--;
        pool->freeCount--;
    }
    sys_mutex_unlock(pool->mutex);
    return obj;
}

void sys_free_obj(ObjPool* pool, void* obj) {
    if (!pool || !obj)
        return;
    sys_mutex_lock(pool->mutex);
    if (pool->freeCount < pool->count && !IsFree(pool, obj)) {
        pool->top++;
        *pool->top = obj;
        pool->freeCount++;
    } else {
        // A full pool, or an object that is already free here, is not stored again.
        sys_log_print(kPoolFile, 196, SYS_LOG_FATAL,
                      "ObjPool:%s is full(%d objects), but sys_free_obj() been call !!\n",
                      pool->name, pool->freeCount);
    }
    sys_mutex_unlock(pool->mutex);
}

void sys_objpool_destroy(ObjPool* pool) {
    if (!pool)
        return;
    sys_mutex_destroy(pool->mutex);
    pool->mutex = nullptr;
    if (pool->slotMem) {
        for (int i = 0; i < pool->count; ++i) {
            void* obj = pool->slots[i];
            if (!obj)
                continue;
            if (pool->dtor)
                pool->dtor(obj);
            else
                sys_free(obj);
            pool->slots[i] = nullptr;
        }
        sys_free(pool->slotMem);
        if (pool->freeCount != pool->count)
            sys_log_print(kPoolFile, 140, SYS_LOG_FATAL,
                          "Invalid amount of objects when destroy objpool:%s (%d,%d)\n", pool->name,
                          pool->freeCount, pool->count);
    }
    std::memset(pool, 0, sizeof *pool);
}
