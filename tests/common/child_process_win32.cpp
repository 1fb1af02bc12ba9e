// Child processes of the tests on Windows, which here means under Wine: every peer is a Unix
// program. Wine starts it (its standard output and error go to the log) but gives no handle
// to wait on or to signal, so the peer runs under unix_child.sh, which reports its pid and its
// exit status in files beside the log; a kill runs the Unix kill program.
#include "testutil.h"

#include <fstream>
#include <thread>
#include <windows.h>

namespace testutil {

namespace {

// One argument quoted for the command line as the runtime's argument parser reads it.
std::string Quote(const std::string& a) {
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos)
        return a;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        q.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, '\\');
    return q + "\"";
}

// Starts argv with the given standard output and error (or none).
bool Spawn(const std::vector<std::string>& argv, HANDLE out) {
    std::string cmd;
    for (const auto& a : argv) {
        if (!cmd.empty())
            cmd += ' ';
        cmd += Quote(a);
    }
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return false;
    // Wine starts a Unix program without a process handle and leaves whatever value in the
    // thread field: closing that would close a handle of this process (a socket of the code
    // under test). Only a child with a process handle has handles to close.
    if (pi.hProcess != nullptr) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return true;
}

bool ReadNumber(const std::string& path, int* value) {
    std::ifstream in(path);
    return static_cast<bool>(in >> *value);
}

} // namespace

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logPath) {
    if (argv.empty() || pid_ > 0)
        return false;
    log_ = logPath;
    const std::string status = log_ + ".exit";
    DeleteFileA(status.c_str());
    DeleteFileA((status + ".pid").c_str());
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE log = CreateFileA(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE)
        return false;
    std::vector<std::string> wrapped{"/bin/sh", SourceDir() + "/tests/common/unix_child.sh",
                                     status};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    const bool ok = Spawn(wrapped, log);
    CloseHandle(log);
    if (!ok)
        return false;
    pid_ = 0;
    // The peer's own pid, once the wrapper has written it.
    int pid = 0;
    if (!WaitFor([&] { return ReadNumber(status + ".pid", &pid); }, std::chrono::seconds(10)))
        return false;
    pid_ = pid;
    status_ = -1;
    return true;
}

bool ChildProcess::Running() {
    if (pid_ <= 0)
        return false;
    int code = 0;
    if (!ReadNumber(log_ + ".exit", &code))
        return true;
    status_ = code;
    pid_ = -1;
    return false;
}

void ChildProcess::Kill() {
    if (!Running())
        return;
    const std::string pid = std::to_string(pid_);
    Spawn({"/bin/kill", "-TERM", pid}, INVALID_HANDLE_VALUE);
    if (Wait(std::chrono::milliseconds(2000)) < 0 && pid_ > 0) {
        Spawn({"/bin/kill", "-KILL", pid}, INVALID_HANDLE_VALUE);
        Wait(std::chrono::milliseconds(2000));
    }
}

} // namespace testutil
