// Shared test helpers: loopback ports, child processes for real peers, polling waits.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#ifdef _WIN32
#include <cstdlib>
// The environment calls of POSIX that the Windows runtime lacks.
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name))
        return 0;
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
#endif

namespace testutil {

// A port on 127.0.0.1 that was free a moment ago. `even` asks for an even port whose
// successor is free too (RTP + RTCP). Ports are handed out once per process, so parallel
// test processes rarely collide; a peer that fails to bind should be retried with a new port.
int FreeUdpPort(bool even = false);
int FreeTcpPort();

// Root of the source tree (ZEK_SOURCE_DIR, set by CTest), for peers and scenarios.
std::string SourceDir();

// A fresh empty directory under the system's temp dir; removed by the caller if wanted.
std::string MakeTempDir(const std::string& tag);

// Polls `cond` every few milliseconds until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Bytes waiting in the receive queues of this machine's UDP sockets on local `port` (IPv4), or
// -1 when none is bound there: 0 means every datagram sent to it has been read.
long UdpReceiveQueue(int port);

// The calling thread's id, and whether that thread of this process is asleep right now
// (blocked in a wait; state S or D): proof that a thread has reached a wait, not only that it
// was started.
pid_t ThreadId();
bool ThreadAsleep(pid_t tid);
// Whether every thread of this process but the caller is asleep right now.
bool OtherThreadsAsleep();

// A child process (sipp, the KWEL test server, an RTP peer). Its stdout and stderr go to
// `logPath`. The destructor kills it (SIGTERM, then SIGKILL) and reaps it. Under Wine the
// child is a Unix program, run through unix_child.sh (files `logPath`.exit and .pid beside
// the log).
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::vector<std::string>& argv, const std::string& logPath);
    bool Running();
    // Waits for exit; returns the exit status (or 128+signal), or -1 on time-out.
    int Wait(std::chrono::milliseconds timeout);
    void Kill();
    pid_t Pid() const { return pid_; }
    const std::string& LogPath() const { return log_; }
    std::string ReadLog() const;

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string log_;
};

} // namespace testutil
