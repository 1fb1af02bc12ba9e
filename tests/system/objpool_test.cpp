#include "log_capture.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class ObjPoolTest : public ::testing::Test {
  protected:
    void SetUp() override { StartLogCapture(); }
    void TearDown() override { StopLogCapture(); }
};

TEST_F(ObjPoolTest, HandsOutLastInFirstOutAndRefusesWhenEmpty) {
    ObjPool* pool = sys_objpool_create(5, 24, "pool A");
    ASSERT_NE(pool, nullptr);
    void* objs[5];
    for (auto& o : objs) {
        o = sys_get_obj(pool);
        ASSERT_NE(o, nullptr);
    }
    EXPECT_EQ(sys_get_obj(pool), nullptr);
    ASSERT_EQ(CapturedLogs().size(), 1u);
    EXPECT_EQ(CapturedLogs()[0].text, "Lack of objects in ObjPool:pool A !!\n");
    EXPECT_EQ(CapturedLogs()[0].level, SYS_LOG_FATAL);
    EXPECT_EQ(CapturedLogs()[0].line, 162);

    sys_free_obj(pool, objs[2]);
    EXPECT_EQ(sys_get_obj(pool), objs[2]) << "a returned object is the next handed out";
    sys_free_obj(pool, objs[2]);
    sys_free_obj(pool, objs[4]);
    EXPECT_EQ(sys_get_obj(pool), objs[4]);
    EXPECT_EQ(sys_get_obj(pool), objs[2]);
    for (auto* o : objs)
        sys_free_obj(pool, o);
    EXPECT_EQ(pool->freeCount, 5);
    sys_objpool_destroy(pool);
    sys_free(pool);
}

TEST_F(ObjPoolTest, FirstHandOutIsTheObjectMadeLast) {
    static int made;
    made = 0;
    static int* counter;
    counter = &made;
    ObjPool* pool = sys_objpool_create_ex(
        3, 0,
        [] {
            int* p = static_cast<int*>(sys_malloc(sizeof(int)));
            *p = ++*counter;
            return static_cast<void*>(p);
        },
        [](void* o) { sys_free(o); }, "made");
    ASSERT_NE(pool, nullptr);
    auto* first = static_cast<int*>(sys_get_obj(pool));
    auto* second = static_cast<int*>(sys_get_obj(pool));
    EXPECT_EQ(*first, 3);
    EXPECT_EQ(*second, 2);
    sys_free_obj(pool, first);
    sys_free_obj(pool, second);
    sys_objpool_destroy(pool);
    sys_free(pool);
}

TEST_F(ObjPoolTest, FullPoolAndDoubleFreeAreRefused) {
    ObjPool* pool = sys_objpool_create(2, 8, "full");
    ASSERT_NE(pool, nullptr);
    void* a = sys_get_obj(pool);
    sys_free_obj(pool, a);
    int stranger = 0;
    sys_free_obj(pool, &stranger); // pool already full
    void* b = sys_get_obj(pool);
    sys_free_obj(pool, b);
    sys_free_obj(pool, b); // already free here
    EXPECT_EQ(pool->freeCount, 2);
    ASSERT_EQ(CapturedLogs().size(), 2u);
    EXPECT_EQ(CapturedLogs()[0].text,
              "ObjPool:full is full(2 objects), but sys_free_obj() been call !!\n");
    EXPECT_EQ(CapturedLogs()[0].line, 196);
    void* x = sys_get_obj(pool);
    void* y = sys_get_obj(pool);
    EXPECT_NE(x, y) << "one object must not be handed out twice";
    sys_free_obj(pool, x);
    sys_free_obj(pool, y);
    sys_objpool_destroy(pool);
    sys_free(pool);
}

TEST_F(ObjPoolTest, DestroyWithObjectsOutReportsCounts) {
    ObjPool* pool = sys_objpool_create(5, 16, "five");
    ASSERT_NE(pool, nullptr);
    void* out1 = sys_get_obj(pool);
    void* out2 = sys_get_obj(pool);
    sys_objpool_destroy(pool);
    ASSERT_EQ(CapturedLogs().size(), 1u);
    EXPECT_EQ(CapturedLogs()[0].text,
              "Invalid amount of objects when destroy objpool:five (3,5)\n");
    EXPECT_EQ(CapturedLogs()[0].line, 140);
    EXPECT_EQ(pool->count, 0);
    EXPECT_EQ(pool->mutex, nullptr);
    sys_free(out1);
    sys_free(out2);
    sys_free(pool);
}

TEST_F(ObjPoolTest, NameIsCutTo31AndNullsAreHarmless) {
    std::string name(40, 'n');
    ObjPool* pool = sys_objpool_create(1, 4, name.c_str());
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(std::string(pool->name), std::string(31, 'n'));
    EXPECT_EQ(sys_get_obj(nullptr), nullptr);
    sys_free_obj(nullptr, pool);
    sys_free_obj(pool, nullptr);
    sys_objpool_destroy(nullptr);
    EXPECT_EQ(sys_objpool_fill(nullptr), SYS_ERR_SOCKLIB);
    sys_objpool_destroy(pool);
    sys_free(pool);
    EXPECT_TRUE(CapturedLogs().empty());
}

} // namespace
