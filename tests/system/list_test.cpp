#include "system/system.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Item {
    SysListNode link;
    int value;
};

std::vector<int> Values(const SysList& l) {
    std::vector<int> v;
    for (SysListNode* n = l.head; n; n = n->next)
        v.push_back(reinterpret_cast<Item*>(n)->value);
    std::vector<int> back;
    for (SysListNode* n = l.tail; n; n = n->prev)
        back.insert(back.begin(), reinterpret_cast<Item*>(n)->value);
    EXPECT_EQ(v, back) << "forward and backward links disagree";
    EXPECT_EQ(static_cast<int>(v.size()), l.count);
    return v;
}

TEST(SysList, PushInsertRemoveKeepLinksAndCount) {
    EXPECT_EQ(sys_list_init(nullptr), -1);
    SysList l;
    ASSERT_EQ(sys_list_init(&l), 0);
    Item a{{}, 1}, b{{}, 2}, c{{}, 3}, d{{}, 4};
    sys_list_push_back(&l, &a.link);
    EXPECT_EQ(l.count, 1);
    sys_list_push_back(&l, &c.link);
    sys_list_push_front(&l, &d.link);
    sys_list_insert_after(&l, &b.link, &a.link);
    EXPECT_EQ(Values(l), (std::vector<int>{4, 1, 2, 3}));
    sys_list_remove(&l, &d.link);
    sys_list_remove(&l, &c.link);
    EXPECT_EQ(d.link.next, nullptr);
    EXPECT_EQ(d.link.prev, nullptr);
    EXPECT_EQ(Values(l), (std::vector<int>{1, 2}));
    sys_list_insert_after(&l, &c.link, &b.link);
    EXPECT_EQ(l.tail, &c.link);
    sys_list_remove_locked(&l, &a.link);
    sys_list_remove_locked(&l, &b.link);
    sys_list_remove_locked(&l, &c.link);
    EXPECT_EQ(l.head, nullptr);
    EXPECT_EQ(l.tail, nullptr);
    EXPECT_EQ(l.count, 0);
    sys_list_push_back_locked(&l, nullptr);
    sys_list_push_back_locked(nullptr, &a.link);
    sys_list_push_back_locked(&l, &a.link);
    EXPECT_EQ(Values(l), (std::vector<int>{1}));
    sys_mutex_destroy(l.mutex);
}

} // namespace
