#include "log_capture.h"
#include "testutil.h"

#include <ctime>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

time_t FixedClock() {
    tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    return mktime(&t);
}

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LogWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeTempDir("log");
        ASSERT_FALSE(dir_.empty());
        sys_log_set_prefix((dir_ + "/").c_str());
        sys_log_set_clock(FixedClock);
    }
    void TearDown() override {
        StopLogCapture();
        sys_log_set_prefix("");
        sys_log_set_clock(nullptr);
        for (const auto& f : Files(dir_))
            remove((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(LogWriterTest, RecordTextAndDailyFileName) {
    sys_log_enable(SYS_LOG_ERROR, 1);
    EXPECT_EQ(sys_log_print("x", 7, SYS_LOG_ERROR, "hello"), 0);
    EXPECT_EQ(sys_log_print("ignored", -1, SYS_LOG_ERROR, " and %d more", 2), 0);
    ASSERT_EQ(Files(dir_), std::vector<std::string>{"_26_12_17.log"});
    EXPECT_EQ(Read(dir_ + "/_26_12_17.log"),
              "\n[26-12-17 14:03:09] | ERROR | <x: 7> hello and 2 more");
}

TEST_F(LogWriterTest, LevelTexts) {
    const char* texts[] = {"| FATAL |", "|  BUG  |", "| ERROR |", "|WARNING|",
                           "| INFO1 |", "| INFO2 |", "| INFO3 |", "| INFO4 |",
                           "| INFO5 |", "| INFO6 |", "| INFO7 |", "| INFO8 |"};
    for (int l = 0; l < SYS_LOG_LEVELS; ++l) {
        sys_log_enable(l, 1);
        sys_log_print("f", l, l, "m");
    }
    std::string all = Read(dir_ + "/_26_12_17.log");
    for (int l = 0; l < SYS_LOG_LEVELS; ++l) {
        std::string rec =
            std::string("\n[26-12-17 14:03:09] ") + texts[l] + " <f: " + std::to_string(l) + "> m";
        EXPECT_NE(all.find(rec), std::string::npos) << rec;
    }
}

TEST_F(LogWriterTest, NothingIsWrittenWhileOffOrOutOfRange) {
    for (int l = -1; l <= SYS_LOG_LEVELS; ++l)
        EXPECT_EQ(sys_log_print("x", 1, l, "off"), 0);
    for (int l = 0; l < SYS_LOG_LEVELS; ++l)
        sys_log_enable(l, 1);
    EXPECT_EQ(sys_log_print("x", 1, -1, "low"), 0);
    EXPECT_EQ(sys_log_print("x", 1, 12, "high"), 0);
    EXPECT_TRUE(Files(dir_).empty());
}

TEST_F(LogWriterTest, HookReceivesTheRecordInsteadOfTheFile) {
    StartLogCapture();
    sys_log_print("file.c", 42, SYS_LOG_INFO3, "value %s=%d", "n", 5);
    ASSERT_EQ(CapturedLogs().size(), 1u);
    EXPECT_EQ(CapturedLogs()[0].file, "file.c");
    EXPECT_EQ(CapturedLogs()[0].line, 42);
    EXPECT_EQ(CapturedLogs()[0].level, SYS_LOG_INFO3);
    EXPECT_EQ(CapturedLogs()[0].text, "value n=5");
    EXPECT_TRUE(Files(dir_).empty());
}

TEST_F(LogWriterTest, LongPrefixIsCutSoTheNameFits) {
    std::string longPrefix(400, 'p');
    sys_log_set_prefix(longPrefix.c_str());
    EXPECT_LT(strlen(g_logPrefix) + strlen("_26_12_17.log"), sizeof g_logPrefix);
    sys_log_enable(SYS_LOG_FATAL, 1);
    // The name is too long for the file system; the record is skipped, nothing breaks.
    EXPECT_EQ(sys_log_print("x", 1, SYS_LOG_FATAL, "m"), 0);
    sys_log_set_prefix((dir_ + "/no/such/dir/").c_str());
    EXPECT_EQ(sys_log_print("x", 1, SYS_LOG_FATAL, "m"), 0);
}

} // namespace
