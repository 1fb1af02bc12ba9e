// Intrusive doubly linked list; the list links nodes and owns nothing.
#include "system/sys_list.h"

int sys_list_init(SysList* list) {
    if (!list)
        return -1;
    list->count = 0;
    list->head = nullptr;
    list->tail = nullptr;
    list->mutex = sys_mutex_create();
    return list->mutex ? 0 : -1;
}

void sys_list_insert_after(SysList* list, SysListNode* node, SysListNode* after) {
    node->prev = after;
    node->next = after->next;
    if (after->next)
        after->next->prev = node;
    else
        list->tail = node;
    after->next = node;
    list->count++;
}

namespace {

// The first node of an empty list.
void PushOnly(SysList* list, SysListNode* node) {
    node->next = nullptr;
    node->prev = nullptr;
    list->head = node;
    list->tail = node;
    list->count = 1;
}

} // namespace

void sys_list_push_back(SysList* list, SysListNode* node) {
    if (!list->tail)
        PushOnly(list, node);
    else
        sys_list_insert_after(list, node, list->tail);
}

void sys_list_push_front(SysList* list, SysListNode* node) {
    if (!list->head) {
        PushOnly(list, node);
        return;
    }
    node->prev = nullptr;
    node->next = list->head;
    list->head->prev = node;
    list->head = node;
    list->count++;
}

SysListNode* sys_list_remove(SysList* list, SysListNode* node) {
    if (node->prev)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
    list->count--;
    return node;
}

void sys_list_push_back_locked(SysList* list, SysListNode* node) {
    if (!list || !node)
        return;
    sys_mutex_lock(list->mutex);
    sys_list_push_back(list, node);
    sys_mutex_unlock(list->mutex);
}

void sys_list_remove_locked(SysList* list, SysListNode* node) {
    if (!list || !node)
        return;
    sys_mutex_lock(list->mutex);
    sys_list_remove(list, node);
    sys_mutex_unlock(list->mutex);
}
