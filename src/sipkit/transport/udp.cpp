// UDP transport over a non-blocking socket.
#include "sipkit/transport/udp.h"

#include <cstring>
#ifndef _WIN32
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#endif

namespace sipkit {

// Wraps one IPv4 UDP socket and offers helpers that turn host names and addresses into socket
// addresses or text. Open drops the socket held before and stores the new one only after the bind
// succeeded, so a failed Open leaves the transport closed. Send and Receive test the descriptor
// first and return false while it is closed. HostAddress exists twice, once for Windows through
// the host name and once for other systems through the interface list.
UdpTransport::~UdpTransport() {
    Close();
}

bool UdpTransport::Open(const std::string& address, uint16_t port) {
    Close();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        return false;
    }
    int fd = port::OpenUdpSocket();
    if (fd < 0) {
        return false;
    }
    // Until fd_ is set, Close cannot find this socket, so a failed bind has to close it here.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        port::CloseSocket(fd);
        return false;
    }
    // With port 0 the system picks the port during the bind, so the bound address is read back to
    // learn which one it was.
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    fd_ = fd;
    port_ = ntohs(sa.sin_port);
    return true;
}

void UdpTransport::Close() {
    if (fd_ >= 0) {
        port::CloseSocket(fd_);
        // The -1 makes a second Close do nothing, which Open and the destructor rely on.
        fd_ = -1;
    }
}

bool UdpTransport::Send(std::string_view data, const sockaddr_in& to) const {
    if (fd_ < 0) {
        return false;
    }
    ssize_t n = sendto(fd_, data.data(), data.size(), port::kSendFlags,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == static_cast<ssize_t>(data.size());
}

bool UdpTransport::Receive(std::string& data, sockaddr_in& from) const {
    if (fd_ < 0) {
        return false;
    }
    // recvfrom writes into existing storage, so the string is grown to full size first and cut to
    // the received length afterwards. An empty datagram gives true with empty data.
    data.resize(kMaxDatagram);
    socklen_t len = sizeof from;
    ssize_t n =
        recvfrom(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
        data.clear();
        return false;
    }
    data.resize(static_cast<size_t>(n));
    return true;
}

#ifdef _WIN32
// The host name's first IPv4 address that is not loopback.
std::string HostAddress() {
    std::string result = "127.0.0.1";
    char name[256];
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (!port::StartSockets() || gethostname(name, sizeof name) != 0 ||
        getaddrinfo(name, nullptr, &hints, &res) != 0) {
        return result;
    }
    for (addrinfo* i = res; i != nullptr; i = i->ai_next) {
        const in_addr a = reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr;
        if ((ntohl(a.s_addr) >> 24) != 127) {
            result = AddressText(*reinterpret_cast<sockaddr_in*>(i->ai_addr));
            break;
        }
    }
    freeaddrinfo(res);
    return result;
}
#else
std::string HostAddress() {
    std::string result = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return result;
    }
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char buf[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf, sizeof buf);
        result = buf;
        break;
    }
    freeifaddrs(list);
    return result;
}
#endif

bool ResolveAddress(const std::string& host, int port, sockaddr_in& out) {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    // A numeric address is done here, without a resolver lookup.
    if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1) {
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        return false;
    }
    out.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

std::string AddressText(const sockaddr_in& addr) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return buf;
}

} // namespace sipkit
