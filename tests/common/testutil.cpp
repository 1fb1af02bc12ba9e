#include "testutil.h"

#include "port/net.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#ifdef _WIN32
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#endif

namespace testutil {
namespace {

// The tests' own sockets need the socket library started (a no-op off Windows).
const bool g_socketsStarted = port::StartSockets();

std::mutex g_portsMutex;
std::set<int> g_handedOut;

bool CanBind(int type, int port) {
    if (!port::StartSockets())
        return false;
    int fd = static_cast<int>(socket(AF_INET, type, 0));
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    port::CloseSocket(fd);
    return ok;
}

// Picks from a range spread by process id so parallel test binaries start apart.
// What spreads the processes' first ports: the process id; on Windows, which hands the same
// small ids out again at once (Wine too), a random number.
unsigned Spread() {
#ifdef _WIN32
    return std::random_device{}() % 20000;
#else
    return static_cast<unsigned>(getpid());
#endif
}

int PickPort(int type, bool even) {
    std::lock_guard<std::mutex> lock(g_portsMutex);
    static int next = 20000 + static_cast<int>((Spread() * 37) % 20000);
    // An even request from an odd start would step over odd ports only, wrap round and hand
    // every process the same ports from 20000 up.
    if (even && (next & 1))
        next++;
    for (int tries = 0; tries < 20000; ++tries) {
        int p = next;
        next += even ? 2 : 1;
        if (next > 60000)
            next = 20000;
        if (even && (p & 1))
            continue;
        if (g_handedOut.count(p) || (even && g_handedOut.count(p + 1)))
            continue;
        if (!CanBind(type, p) || (even && !CanBind(type, p + 1)))
            continue;
        g_handedOut.insert(p);
        if (even)
            g_handedOut.insert(p + 1);
        return p;
    }
    return -1;
}

} // namespace

int FreeUdpPort(bool even) {
    return PickPort(SOCK_DGRAM, even);
}
int FreeTcpPort() {
    return PickPort(SOCK_STREAM, false);
}

std::string SourceDir() {
    const char* d = std::getenv("ZEK_SOURCE_DIR");
    return d ? d : ".";
}

#ifdef _WIN32
// A Unix-style path ("/tmp/..."), which Wine maps onto the Unix file system, so that the Unix
// peers the tests start find the files there too.
std::string MakeTempDir(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    const std::string prefix = std::string(base ? base : "/tmp") + "/zek-" + tag + "-";
    static std::atomic<unsigned> counter{0};
    for (int tries = 0; tries < 100; ++tries) {
        const std::string d = prefix + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(counter.fetch_add(1)) + "-" +
                              std::to_string(GetTickCount() % 100000);
        if (_mkdir(d.c_str()) == 0)
            return d;
    }
    return "";
}
#else
std::string MakeTempDir(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/zek-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* d = mkdtemp(buf.data());
    return d ? d : "";
}
#endif

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

long UdpReceiveQueue(int port) {
    std::ifstream f("/proc/net/udp");
    std::string line;
    std::getline(f, line); // the column titles
    long queued = -1;
    while (std::getline(f, line)) {
        // "  sl: local_address rem_address st tx_queue:rx_queue ...", numbers in hex.
        unsigned addr = 0, localPort = 0, remAddr = 0, remPort = 0, st = 0;
        unsigned long tx = 0, rx = 0;
        if (std::sscanf(line.c_str(), "%*d: %x:%x %x:%x %x %lx:%lx", &addr, &localPort, &remAddr,
                        &remPort, &st, &tx, &rx) == 7 &&
            static_cast<int>(localPort) == port)
            queued = (queued < 0 ? 0 : queued) + static_cast<long>(rx);
    }
    return queued;
}

#ifdef _WIN32
// A Windows program cannot see its threads' scheduler states here: Wine's
// NtQuerySystemInformation(SystemProcessInformation) reports state 0 and wait reason 0 for every
// thread, waiting or running. None counts as asleep (the tests that need them are not run under
// Wine, tests/wine_exclude.txt).
pid_t ThreadId() {
    return static_cast<pid_t>(GetCurrentThreadId());
}

bool ThreadAsleep(pid_t) {
    return false;
}

bool OtherThreadsAsleep() {
    return false;
}
#else
pid_t ThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool ThreadAsleep(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // "tid (name) S ...": the state follows the name's closing parenthesis.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    char state = stat[close + 2];
    return state == 'S' || state == 'D';
}

bool OtherThreadsAsleep() {
    const pid_t self = ThreadId();
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr)
        return false;
    bool asleep = true;
    while (dirent* e = readdir(d)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if (tid > 0 && tid != self)
            asleep = asleep && ThreadAsleep(tid);
    }
    closedir(d);
    return asleep;
}
#endif

ChildProcess::~ChildProcess() {
    Kill();
}

#ifndef _WIN32

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logPath) {
    if (argv.empty() || pid_ > 0)
        return false;
    log_ = logPath;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn, not fork: a forked child of a threaded test runs the sanitizers' hooks in
    // open and dup2 before exec, and under TSan it can hang there on a lock another thread held.
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &files, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0)
        return false;
    pid_ = pid;
    status_ = -1;
    return true;
}

bool ChildProcess::Running() {
    if (pid_ <= 0)
        return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return false;
    }
    return r == 0;
}

void ChildProcess::Kill() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    if (Wait(std::chrono::milliseconds(2000)) < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        Wait(std::chrono::milliseconds(2000));
    }
}

#endif

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (!WaitFor([this] { return !Running(); }, timeout))
        return -1;
    return status_;
}

std::string ChildProcess::ReadLog() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace testutil
