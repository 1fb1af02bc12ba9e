#include "testutil.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testutil {
namespace {

std::mutex g_portsMutex;
std::set<int> g_handedOut;

bool CanBind(int type, int port) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Picks from a range spread by process id so parallel test binaries start apart.
int PickPort(int type, bool even) {
    std::lock_guard<std::mutex> lock(g_portsMutex);
    static int next = 20000 + static_cast<int>((getpid() * 37) % 20000);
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

std::string MakeTempDir(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/zek-" + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    char* d = mkdtemp(buf.data());
    return d ? d : "";
}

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

ChildProcess::~ChildProcess() {
    Kill();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& logPath) {
    if (argv.empty() || pid_ > 0)
        return false;
    log_ = logPath;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0) {
            dup2(nul, 0);
            close(nul);
        }
        setpgid(0, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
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

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (!WaitFor([this] { return !Running(); }, timeout))
        return -1;
    return status_;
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

std::string ChildProcess::ReadLog() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace testutil
