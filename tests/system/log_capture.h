// Captures log records through the writer's hook.
#pragma once

#include "system/system.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

struct LogRecord {
    std::string file;
    int line;
    int level;
    std::string text;
};

inline std::vector<LogRecord>& CapturedLogs() {
    static std::vector<LogRecord> logs;
    return logs;
}

inline void CaptureHook(const char* file, int line, int level, const char* fmt, va_list ap) {
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    CapturedLogs().push_back({file ? file : "", line, level, buf});
}

inline void StartLogCapture() {
    CapturedLogs().clear();
    for (int l = 0; l < SYS_LOG_LEVELS; ++l)
        sys_log_enable(l, 1);
    sys_log_set_hook(CaptureHook);
}

inline void StopLogCapture() {
    for (int l = 0; l < SYS_LOG_LEVELS; ++l)
        sys_log_enable(l, 0);
    sys_log_set_hook(nullptr);
}
