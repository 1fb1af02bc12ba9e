// Log writer: appends records to a daily file by level, or hands them to a hook.
#include "system/sys_objpool.h"

#include <cstdio>
#include <cstring>

int g_logEnabled[SYS_LOG_LEVELS];
SysLogHook g_logHook;
char g_logPrefix[256];

namespace {

const char* const kLevelText[SYS_LOG_LEVELS] = {
    "| FATAL |", "|  BUG  |", "| ERROR |", "|WARNING|", "| INFO1 |", "| INFO2 |",
    "| INFO3 |", "| INFO4 |", "| INFO5 |", "| INFO6 |", "| INFO7 |", "| INFO8 |",
};

// The date part of a file name, "_yy_mm_dd.log", is 13 characters.
constexpr size_t kMaxPrefix = sizeof g_logPrefix - 13 - 1;

time_t (*g_logClock)() = nullptr;

time_t Now() {
    return g_logClock ? g_logClock() : time(nullptr);
}

} // namespace

int sys_log_print(const char* file, int line, int level, const char* fmt, ...) {
    if (level < 0 || level >= SYS_LOG_LEVELS || !g_logEnabled[level] || !fmt)
        return 0;
    if (g_logHook) {
        va_list ap;
        va_start(ap, fmt);
        g_logHook(file, line, level, fmt, ap);
        va_end(ap);
        return 0;
    }
    time_t t = Now();
    tm lt{};
    localtime_r(&t, &lt);
    int yy = (lt.tm_year + 1900 - 2000) % 100;
    if (yy < 0)
        yy += 100;
    char timeText[256];
    char fileName[256];
    int tn = snprintf(timeText, sizeof timeText, "[%02d-%02d-%02d %02d:%02d:%02d] ", yy,
                      lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    int fn = snprintf(fileName, sizeof fileName, "%s_%02d_%02d_%02d.log", g_logPrefix, yy,
                      lt.tm_mon + 1, lt.tm_mday);
    // A record whose file cannot be named or opened is skipped.
    FILE* f = (tn > 0 && fn > 0 && fn < static_cast<int>(sizeof fileName)) ? fopen(fileName, "a")
                                                                           : nullptr;
    if (f) {
        va_list ap;
        va_start(ap, fmt);
        if (line >= 0)
            fprintf(f, "\n%s%s <%s: %i> ", timeText, kLevelText[level], file ? file : "", line);
        vfprintf(f, fmt, ap); // NOLINT(clang-analyzer-valist.Uninitialized): started above
        va_end(ap);
        fclose(f);
    }
    return 0;
}

void sys_log_enable(int level, int on) {
    if (level >= 0 && level < SYS_LOG_LEVELS)
        g_logEnabled[level] = on ? 1 : 0;
}

void sys_log_set_hook(SysLogHook hook) {
    g_logHook = hook;
}

void sys_log_set_prefix(const char* prefix) {
    size_t n = prefix ? std::strlen(prefix) : 0;
    if (n > kMaxPrefix)
        n = kMaxPrefix;
    if (n)
        std::memcpy(g_logPrefix, prefix, n);
    g_logPrefix[n] = '\0';
}

void sys_log_set_clock(time_t (*clock)()) {
    g_logClock = clock;
}
