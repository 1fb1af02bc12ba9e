// Test helpers: SIP texts written with LF line ends, sent with CRLF; parsing them; loopback
// addresses, a stack configuration on loopback and the wake-up datagram.
#pragma once

#include "sipkit/msg/message.h"
#include "sipkit/sipkit.h"

#include "port/net.h"
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sipkit_test {

// Replaces every "\n" by "\r\n", then "{LEN}" by the length of what follows the first empty
// line (the body).
inline std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\r\n";
        } else {
            out.push_back(c);
        }
    }
    size_t len = out.find("{LEN}");
    if (len != std::string::npos) {
        size_t body = out.find("\r\n\r\n");
        size_t bodyLen = body == std::string::npos ? 0 : out.size() - (body + 4);
        std::string n = std::to_string(bodyLen);
        out.replace(len, 5, n);
        // The replacement changes nothing after the empty line, so the count still holds.
    }
    return out;
}

// Parses from an exact-size heap copy, so that a read past the datagram is caught by ASan.
inline std::unique_ptr<sipkit::Message> ParseExact(const std::string& text) {
    std::vector<char> buf(text.begin(), text.end());
    return sipkit::ParseMessage(std::string_view(buf.data(), buf.size()));
}

// 127.0.0.1:port.
inline sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    return a;
}

// The default stack configuration on 127.0.0.1, on any free port.
inline RvSipStackCfg LoopbackCfg() {
    RvSipStackCfg cfg;
    RvSipStackInitCfg(sizeof cfg, &cfg);
    std::strcpy(cfg.localUdpAddress, "127.0.0.1");
    cfg.localUdpPort = 0;
    return cfg;
}

// Sends the one-byte "B" datagram to 127.0.0.1:port: no SIP message, it only ends the stack's
// waiting select pass.
inline void SendWakeUp(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(port);
    sendto(fd, "B", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    port::CloseSocket(fd);
}

} // namespace sipkit_test
