// Heap cells of the OS layer: zero-filled blocks of the C runtime's heap.
#include "system/sys_os.h"

#include <cstdlib>
#include <cstring>

void* sys_malloc(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p)
        std::memset(p, 0, size);
    return p;
}

void sys_free(void* p) {
    if (p)
        std::free(p);
}
