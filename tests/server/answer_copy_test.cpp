// The copy of the last answer that each answer event keeps, and the expected answer a request
// waits for.
#include <atomic>
#include <cstring>
#include <thread>

#include "kwel_test.h"

using namespace kweltest;

namespace {

class AnswerCopyTest : public KwelFixture {
  protected:
    void TearDown() override {
        for (int ev = 0; ev < KWEL_EV_COUNT; ev++) {
            KWEL_EndExpect(ev);
        }
        KwelFixture::TearDown();
    }
    static Bytes Copy(int ev) {
        Bytes b(KWEL_MAX_MSG);
        int n = KWEL_ReadEventAnswer(ev, b.data(), static_cast<int>(b.size()));
        b.resize(static_cast<size_t>(n));
        return b;
    }
    static Bytes Expected(int ev) {
        Bytes b(KWEL_MAX_MSG);
        int n = KWEL_TakeExpected(ev, b.data(), static_cast<int>(b.size()));
        b.resize(static_cast<size_t>(n));
        return b;
    }
};

} // namespace

TEST_F(AnswerCopyTest, EachEventKeepsItsOwnLastAnswer) {
    Bytes friends = Message(KWEL_KIND_ANSWER, 0, 5, Bytes(300, 0x55));
    Bytes added = Message(KWEL_KIND_ANSWER, 0, 6, {1});
    Bytes mail = Message(KWEL_KIND_ANSWER, 3, 6, {0, 2});
    Dispatch(friends);
    Dispatch(added);
    Dispatch(mail);
    EXPECT_EQ(Copy(KWEL_EV_FRIENDLIST), friends);
    EXPECT_EQ(Copy(KWEL_EV_COMMON), added);
    EXPECT_EQ(Copy(KWEL_EV_MAILSEND), mail);
    EXPECT_EQ(memcmp(g_kwelAnswer, mail.data(), mail.size()), 0); // the last of any kind

    // The next answer on an event replaces its copy, whatever its length; a notification, a
    // request and an answer without an event leave the copies alone, and so does clearing the
    // answer buffer.
    Bytes deleted = Message(KWEL_KIND_ANSWER, 0, 7);
    Dispatch(deleted);
    Dispatch(Message(KWEL_KIND_NOTIFY, 0, 6, {9}));
    Dispatch(Message(KWEL_KIND_REQUEST, 0, 6, {9}));
    Dispatch(Message(KWEL_KIND_ANSWER, 0, 129, {9}));
    KWEL_ClearAnswer(g_kwelAnswer);
    EXPECT_EQ(Copy(KWEL_EV_COMMON), deleted);
    EXPECT_EQ(Copy(KWEL_EV_FRIENDLIST), friends);
    EXPECT_EQ(KWEL_AnswerEvent(KWEL_EV_NONE), nullptr);
    EXPECT_EQ(KWEL_AnswerEvent(KWEL_EV_COUNT), nullptr);
    EXPECT_EQ(KWEL_AnswerEvent(KWEL_EV_CCCONNECT), g_evKwelCcConnect);
}

TEST_F(AnswerCopyTest, AnExpectedAnswerIsKeptUntilTheExpectationEnds) {
    KWEL_ExpectAnswer(KWEL_EV_COMMON, 0, 7);
    Dispatch(Message(KWEL_KIND_ANSWER, 0, 6, {1})); // another request's answer
    EXPECT_TRUE(Expected(KWEL_EV_COMMON).empty());
    Bytes first = Message(KWEL_KIND_ANSWER, 0, 7, {2});
    Dispatch(first);
    Dispatch(Message(KWEL_KIND_ANSWER, 0, 7, {3})); // a second one of the same kind
    Dispatch(Message(KWEL_KIND_ANSWER, 0, 6, {4}));
    EXPECT_EQ(Expected(KWEL_EV_COMMON), first);
    EXPECT_EQ(Copy(KWEL_EV_COMMON), first);
    // A short destination gets the head, and the whole length.
    uint8_t head[78];
    EXPECT_EQ(KWEL_TakeExpected(KWEL_EV_COMMON, head, sizeof(head)), 78);
    EXPECT_EQ(head[77], 2);

    KWEL_EndExpect(KWEL_EV_COMMON);
    EXPECT_TRUE(Expected(KWEL_EV_COMMON).empty());
    Bytes later = Message(KWEL_KIND_ANSWER, 0, 9);
    Dispatch(later);
    EXPECT_EQ(Copy(KWEL_EV_COMMON), later);

    // A new expectation forgets the old match; the answer of another event does not count.
    KWEL_ExpectAnswer(KWEL_EV_COMMON, 0, 9);
    EXPECT_TRUE(Expected(KWEL_EV_COMMON).empty());
    Dispatch(Message(KWEL_KIND_ANSWER, 0, 5));
    EXPECT_TRUE(Expected(KWEL_EV_COMMON).empty());
}

// Answers replace an event's copy while the container's thread reads it: every read is one whole
// answer with its own length.
TEST_F(AnswerCopyTest, ReadsNeverSeeAnAnswerHalfReplaced) {
    g_control = nullptr; // nothing is posted
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        for (int i = 0; !stop.load(); i++) {
            uint8_t fill = static_cast<uint8_t>(1 + i % 2);
            Dispatch(Message(KWEL_KIND_ANSWER, 0, 6, Bytes(fill == 1 ? 40000 : 100, fill)));
        }
    });
    int mixed = 0;
    for (int i = 0; i < 2000; i++) {
        Bytes b = Copy(KWEL_EV_COMMON);
        if (b.size() <= KWEL_HEADER_LEN || b[76] != 6) {
            continue; // what an earlier test left
        }
        uint8_t fill = b[77];
        size_t want = KWEL_HEADER_LEN + (fill == 1 ? 40000u : 100u);
        bool whole = b.size() == want;
        for (size_t k = 77; whole && k < b.size(); k++) {
            whole = b[k] == fill;
        }
        mixed += whole ? 0 : 1;
    }
    stop = true;
    receiver.join();
    EXPECT_EQ(mixed, 0);
}
