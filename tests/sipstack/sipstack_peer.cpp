#include "sipstack_peer.h"

#include "port/net.h"
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sipstack/sipstack.h"

namespace sipstack_test {

EventSink::EventSink() : control_(std::make_unique<platform::ControlBase>()) {
    control_->Window().SetHandler([this](uint32_t msg, uintptr_t wParam, uintptr_t lParam) {
        if (msg != WM_CONTROL_EVENT || wParam != CTRL_EVENT_SIP)
            return;
        auto* rec = reinterpret_cast<CallEventRecord*>(lParam);
        events_.push_back(
            LineEvent{rec->line, rec->event, rec->text, std::chrono::steady_clock::now()});
        delete rec;
    });
    g_control = control_.get();
}

EventSink::~EventSink() {
    g_control = nullptr;
    control_->Window().Close();
    control_->Window().Pump();
}

bool EventSink::WaitForEvent(int event, size_t count, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (Count(event) < count) {
        auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0))
            return false;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        control_->Window().WaitAndPump(static_cast<uint32_t>(ms < 100 ? ms : 100));
    }
    return true;
}

void EventSink::PumpFor(std::chrono::milliseconds ms) {
    auto end = std::chrono::steady_clock::now() + ms;
    while (std::chrono::steady_clock::now() < end)
        control_->Window().WaitAndPump(20);
}

void EventSink::Pump() {
    control_->Window().Pump();
}

size_t EventSink::Count(int event) const {
    size_t n = 0;
    for (const auto& e : events_)
        n += e.event == event ? 1 : 0;
    return n;
}

std::vector<int> EventSink::Codes() const {
    std::vector<int> codes;
    for (const auto& e : events_)
        codes.push_back(e.event);
    return codes;
}

RawPeer::RawPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        ADD_FAILURE() << "test peer cannot bind";
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

RawPeer::~RawPeer() {
    port::CloseSocket(fd_);
}

void RawPeer::Send(const std::string& text, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

std::string RawPeer::Receive(int ms) {
    pollfd p = port::PollIn(fd_);
    if (port::Poll(&p, 1, ms) <= 0)
        return "";
    std::vector<char> buf(65536);
    ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : "";
}

std::string RawPeer::Subscribe(const std::string& callId, int target) const {
    std::string me = "127.0.0.1:" + std::to_string(port_);
    std::string them = "127.0.0.1:" + std::to_string(target);
    return "SUBSCRIBE sip:1001@" + them + " SIP/2.0\r\n" + "Via: SIP/2.0/UDP " + me +
           ";branch=z9hG4bK-" + callId + "\r\n" + "From: <sip:watcher@" + me + ">;tag=t-" + callId +
           "\r\n" + "To: <sip:1001@" + them + ">\r\n" + "Call-ID: " + callId + "\r\n" +
           "CSeq: 1 SUBSCRIBE\r\n" + "Contact: <sip:watcher@" + me + ">\r\n" +
           "Max-Forwards: 70\r\n" + "Event: presence\r\nExpires: 60\r\nContent-Length: 0\r\n\r\n";
}

bool SipPassesDone() {
    static int round = 0;
    RawPeer peer;
    const int sipPort = g_sipStackCfg.localUdpPort;
    for (int i = 0; i < 2; i++) {
        const std::string callId = "pass-marker-" + std::to_string(++round);
        peer.Send(peer.Subscribe(callId, sipPort), sipPort);
        const bool answered = testutil::WaitFor([&] {
            std::string msg = peer.Receive(200);
            return msg.rfind("SIP/2.0 200", 0) == 0 &&
                   msg.find("Call-ID: " + callId + "\r\n") != std::string::npos;
        });
        if (!answered)
            return false;
    }
    return true;
}

std::string ScenarioPath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    return std::string(ZEK_SIPSTACK_SCENARIOS) + "/" + name;
}

std::string WriteScenario(const std::string& name, const std::map<std::string, std::string>& vars) {
    std::ifstream in(ScenarioPath(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    for (const auto& [key, value] : vars) {
        std::string k = "{" + key + "}";
        for (size_t p = text.find(k); p != std::string::npos; p = text.find(k, p + value.size()))
            text.replace(p, k.size(), value);
    }
    std::string dir = testutil::MakeTempDir("sipstack-scn");
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

namespace {

bool UdpPortBusy(const std::string& ip, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    bool busy = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    port::CloseSocket(fd);
    return busy;
}

#ifndef _WIN32
// Whether the process holds a UDP socket bound to the port: its inode in /proc/net/udp is
// among the process's descriptors.
bool OwnsUdpPort(pid_t pid, int port) {
    std::ifstream udp("/proc/net/udp");
    std::string line;
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    std::vector<std::string> inodes;
    while (std::getline(udp, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode;
        if (!(in >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode))
            continue;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0)
            inodes.push_back("socket:[" + inode + "]");
    }
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
        std::error_code lec;
        const std::string target = std::filesystem::read_symlink(fd.path(), lec).string();
        for (const auto& i : inodes)
            if (target == i)
                return true;
    }
    return false;
}
#endif

// Whether sipp (pid) has bound the port. A Windows program cannot read the Linux process
// table, so under Wine any bind of the port counts.
bool SippBound(pid_t pid, const std::string& ip, int port) {
#ifdef _WIN32
    (void)pid;
    return UdpPortBusy(ip, port);
#else
    (void)ip;
    return OwnsUdpPort(pid, port);
#endif
}

// The file's bytes as they stand: sipp's messages keep their CR LF on Windows too.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Lower(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

} // namespace

bool Sipp::Start(const std::string& scenario, int port, const std::vector<std::string>& extra,
                 const std::string& remote, const std::string& ip) {
    for (int attempt = 0; attempt < 5; attempt++) {
        port_ = port != 0 ? port : testutil::FreeUdpPort();
        // Taken meanwhile by another process: the wait for sipp's bind below would see that
        // process's socket.
        if (port == 0 && UdpPortBusy(ip, port_))
            continue;
        if (StartOnce(scenario, port_, extra, remote, ip))
            return true;
        if (port != 0 || !portTaken_)
            return false;
    }
    return false;
}

bool Sipp::StartOnce(const std::string& scenario, int port, const std::vector<std::string>& extra,
                     const std::string& remote, const std::string& ip) {
    dir_ = testutil::MakeTempDir("sipstack-sipp");
    // A port someone else holds would look bound below: sipp would fail after the wait.
    portTaken_ = UdpPortBusy(ip, port);
    if (portTaken_)
        return false;
    std::vector<std::string> argv = {"sipp",
                                     "-sf",
                                     ScenarioPath(scenario),
                                     "-i",
                                     ip,
                                     "-p",
                                     std::to_string(port),
                                     "-m",
                                     "1",
                                     "-timeout",
                                     "40s",
                                     "-timeout_error",
                                     "-nostdin",
                                     "-trace_err",
                                     "-error_file",
                                     dir_ + "/errors.log",
                                     "-trace_msg",
                                     "-message_file",
                                     dir_ + "/messages.log"};
    for (const auto& e : extra)
        argv.push_back(e);
    if (!remote.empty())
        argv.push_back(remote);
    if (!proc_.Start(argv, dir_ + "/sipp.log"))
        return false;
    // Another process may hold the port: only sipp's own socket counts as its bind.
    testutil::WaitFor([&] { return SippBound(proc_.Pid(), ip, port) || !proc_.Running(); },
                      std::chrono::seconds(10));
    // A client may already have played its whole scenario; only a failed bind counts here.
    portTaken_ = (proc_.ReadLog() + ReadFile(dir_ + "/errors.log")).find("Unable to bind") !=
                 std::string::npos;
    if (proc_.Running() && SippBound(proc_.Pid(), ip, port))
        return true;
    return !proc_.Running() && !portTaken_;
}

int Sipp::Wait(std::chrono::milliseconds timeout) {
    return proc_.Wait(timeout);
}

std::string SippMessage::Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

std::vector<SippMessage> Sipp::Received() const {
    // Each entry of the message file starts with a dashed line, then "UDP message received
    // [n] bytes :", a blank line and the message.
    std::vector<SippMessage> out;
    std::string log = ReadFile(dir_ + "/messages.log");
    const std::string mark = "message received [";
    for (size_t p = log.find(mark); p != std::string::npos; p = log.find(mark, p + 1)) {
        size_t start = log.find("\n\n", p);
        if (start == std::string::npos)
            break;
        start += 2;
        size_t end = log.find("\n----------------", start);
        std::string raw =
            log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        SippMessage m;
        m.raw = raw;
        std::istringstream lines(raw);
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (first) {
                m.firstLine = line;
                first = false;
                continue;
            }
            if (line.empty())
                break;
            size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = Lower(Trim(line.substr(0, colon)));
            m.headers.emplace(name, Trim(line.substr(colon + 1)));
        }
        out.push_back(m);
    }
    return out;
}

std::string Sipp::Diagnostics() const {
    return "sipp log:\n" + proc_.ReadLog() + "\nerrors:\n" + ReadFile(dir_ + "/errors.log") +
           "\nmessages:\n" + ReadFile(dir_ + "/messages.log");
}

void StartStackOnce() {
    static bool started = false;
    if (started)
        return;
    started = true;
    sys_sock_init(); // as the control's Check does before it starts the SIP thread
    g_localSipPort = testutil::FreeUdpPort();
    g_b2buaPort = 5060;
    std::snprintf(g_b2buaIp, sizeof g_b2buaIp, "127.0.0.1");
    std::snprintf(g_callLines.regUserId, sizeof g_callLines.regUserId, "1001");
    std::snprintf(g_callLines.regPassword, sizeof g_callLines.regPassword, "secret");
    g_callLines.lineCount = 5;
    g_callLines.localRtpPort = 30300;
    ASSERT_EQ(ZEK_SIPSTACK_Start(), 0);
}

std::string Compact(const std::string& header) {
    std::string s = header;
    size_t tag = s.find(";tag=");
    if (tag != std::string::npos) {
        size_t end = s.find_first_of(";>", tag + 1);
        s.erase(tag, end == std::string::npos ? std::string::npos : end - tag);
    }
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == ' ' || s[i] == '\t') {
            char prev = out.empty() ? '\0' : out.back();
            size_t j = s.find_first_not_of(" \t", i);
            char next = j == std::string::npos ? '\0' : s[j];
            if (prev == ':' || prev == '"' || next == '<' || next == ':' || next == '\0')
                continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

} // namespace sipstack_test
