// The socket calls over Winsock, loaded at run time: SockLoad loads WS2_32.DLL, looks up its
// entry points into g_ws2 and starts it; every call goes through that table.
#include "system/sys_face.h"

#include <cstring>
#include <winsock2.h>

namespace {

// The socket library's module and its entry points (WSAStartup is used once, not kept).
struct Ws2 {
    HMODULE module;
    // decltype copies the type from the winsock2.h declaration, calling convention included. Its
    // operand is not evaluated, so no field here makes the program link against the function.
    decltype(&::send) send;
    decltype(&::socket) socket;
    decltype(&::setsockopt) setsockopt;
    decltype(&::bind) bind;
    decltype(&::htonl) htonl;
    decltype(&::htons) htons;
    decltype(&::connect) connect;
    decltype(&::listen) listen;
    decltype(&::accept) accept;
    decltype(&::inet_addr) inet_addr;
    decltype(&::ntohl) ntohl;
    decltype(&::ntohs) ntohs;
    decltype(&::recv) recv;
    decltype(&::shutdown) shutdown;
    decltype(&::closesocket) closesocket;
    decltype(&::getsockname) getsockname;
    decltype(&::ioctlsocket) ioctlsocket;
    decltype(&::sendto) sendto;
    decltype(&::inet_ntoa) inet_ntoa;
    decltype(&::recvfrom) recvfrom;
    decltype(&::select) select;
    decltype(&::gethostname) gethostname;
    decltype(&::gethostbyname) gethostbyname;
    decltype(&::WSAGetLastError) WSAGetLastError;
    decltype(&::WSACleanup) WSACleanup;
};

// Written once by SockLoad before the layer marks the library started; only read after.
Ws2 g_ws2;

// F is deduced from the field passed in, so the cast matches that field's type. A missing name
// returns false and leaves *out as it was.
template <typename F> bool Lookup(HMODULE m, const char* name, F* out) {
    FARPROC p = GetProcAddress(m, name);
    if (!p)
        return false;
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(p));
    return true;
}

SOCKET Sock(sys_sock_t s) {
    return static_cast<SOCKET>(s);
}

} // namespace

namespace sys_face {

// The table is built in a local and copied to g_ws2 only after WSAStartup has succeeded, so a
// failed load leaves g_ws2 untouched. There is no test for an earlier load: a second call would
// load and start the library again.
int SockLoad() {
    Ws2 t{};
    t.module = LoadLibraryA("WS2_32.DLL");
    if (!t.module)
        return SYS_ERR_SOCKLIB;
    decltype(&::WSAStartup) startup = nullptr;
    // In this order, stopping at the first that is missing.
    bool ok =
        Lookup(t.module, "WSAStartup", &startup) && Lookup(t.module, "send", &t.send) &&
        Lookup(t.module, "socket", &t.socket) && Lookup(t.module, "setsockopt", &t.setsockopt) &&
        Lookup(t.module, "bind", &t.bind) && Lookup(t.module, "htonl", &t.htonl) &&
        Lookup(t.module, "htons", &t.htons) && Lookup(t.module, "connect", &t.connect) &&
        Lookup(t.module, "listen", &t.listen) && Lookup(t.module, "accept", &t.accept) &&
        Lookup(t.module, "inet_addr", &t.inet_addr) && Lookup(t.module, "ntohl", &t.ntohl) &&
        Lookup(t.module, "ntohs", &t.ntohs) && Lookup(t.module, "recv", &t.recv) &&
        Lookup(t.module, "shutdown", &t.shutdown) &&
        Lookup(t.module, "closesocket", &t.closesocket) &&
        Lookup(t.module, "getsockname", &t.getsockname) &&
        Lookup(t.module, "ioctlsocket", &t.ioctlsocket) && Lookup(t.module, "sendto", &t.sendto) &&
        Lookup(t.module, "inet_ntoa", &t.inet_ntoa) && Lookup(t.module, "recvfrom", &t.recvfrom) &&
        Lookup(t.module, "select", &t.select) && Lookup(t.module, "gethostname", &t.gethostname) &&
        Lookup(t.module, "gethostbyname", &t.gethostbyname) &&
        Lookup(t.module, "WSAGetLastError", &t.WSAGetLastError) &&
        Lookup(t.module, "WSACleanup", &t.WSACleanup);
    // All or nothing: one missing name fails the load, so the functions below need no null check
    // for each entry.
    if (!ok)
        return SYS_ERR_SOCKLIB;
    WSADATA data;
    // WSAStartup returns its error code directly, not through WSAGetLastError, so any value but 0
    // is a failure.
    if (startup(0x0101, &data) != 0)
        return SYS_ERR_SOCKLIB;
    // The library stays loaded and started until the process ends.
    g_ws2 = t;
    return SYS_OK;
}

// Protocol 0 lets Winsock choose by type: TCP for SOCK_STREAM, UDP for SOCK_DGRAM.
sys_sock_t SockOpen(int type) {
    SOCKET s = g_ws2.socket(AF_INET, type, 0);
    return s == INVALID_SOCKET ? SYS_INVALID_SOCKET : static_cast<sys_sock_t>(s);
}

// The level is fixed at SOL_SOCKET, so options of other levels, such as TCP_NODELAY, cannot be set
// through here. len is the size of *value in bytes.
bool SockSetOpt(sys_sock_t s, int name, const void* value, int len) {
    return g_ws2.setsockopt(Sock(s), SOL_SOCKET, name, static_cast<const char*>(value), len) == 0;
}

// Ends both directions but keeps the handle, which still has to go to SockClose. The result is
// dropped.
void SockShutdown(sys_sock_t s) {
    g_ws2.shutdown(Sock(s), SD_BOTH);
}

// After success Winsock may give the same handle value to a new socket, so s must not be used
// again.
bool SockClose(sys_sock_t s) {
    return g_ws2.closesocket(Sock(s)) == 0;
}

// The address and port in a must already be in network byte order, see Htonl and Htons.
bool SockBind(sys_sock_t s, const sockaddr_in& a) {
    return g_ws2.bind(Sock(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool SockName(sys_sock_t s, sockaddr_in* a) {
    // Goes in as the room in *a and comes back as the size used, so it has to be set before the
    // call.
    int len = sizeof *a;
    return g_ws2.getsockname(Sock(s), reinterpret_cast<sockaddr*>(a), &len) == 0;
}

bool AddrText(const in_addr& a, char (&out)[16]) {
    const char* dotted = g_ws2.inet_ntoa(a);
    // A null result counts as length 16, so the one test below refuses it before memcpy could read
    // it.
    size_t n = dotted ? std::strlen(dotted) : sizeof out;
    if (n >= sizeof out)
        return false;
    std::memcpy(out, dotted, n + 1);
    return true;
}

// Makes one send call, which may take fewer than len bytes on a non-blocking stream socket; the
// caller has to send the rest.
int SockSend(sys_sock_t s, const char* p, int len) {
    int n = g_ws2.send(Sock(s), p, len, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int SockSendTo(sys_sock_t s, const void* buf, int len, const sockaddr_in& to) {
    int n = g_ws2.sendto(Sock(s), static_cast<const char*>(buf), len, 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == SOCKET_ERROR ? -1 : n;
}

// On a stream socket 0 means the peer has closed its side. A datagram longer than cap gives -1, as
// Winsock reports it as an error.
int SockRecv(sys_sock_t s, void* buf, int cap) {
    int n = g_ws2.recv(Sock(s), static_cast<char*>(buf), cap, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

// Winsock ignores nfds and overwrites the sets with the sockets that are ready, so they must be
// filled again before each call. A result of 0 is a timeout; a null timeout waits without limit.
int SockSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* timeout) {
    return g_ws2.select(nfds, rd, wr, ex, timeout);
}

uint32_t Htonl(uint32_t v) {
    return g_ws2.htonl(v);
}

uint16_t Htons(uint16_t v) {
    return g_ws2.htons(v);
}

// Port 8080 is 0x1F90; its network form reads as 0x901F on a little-endian machine, and this turns
// it back.
uint16_t Ntohs(uint16_t v) {
    return g_ws2.ntohs(v);
}

uint32_t InetAddr(const char* dotted) {
    return g_ws2.inet_addr(dotted);
}

} // namespace sys_face
