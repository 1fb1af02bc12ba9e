// The control's part in the call tests: the line methods as the control calls the SIP
// wrapper's operations (line numbers 1-based), and the media session started on a fresh port
// with the virtual wave devices.
#pragma once

#include <string>

#include "sipstack/sipstack.h"

namespace sipstack_test {

class Phone {
  public:
    // Lines cleared, no line active, the offer texts built for 127.0.0.1 and the media
    // session's port, SIP events on. `mic` is the virtual microphone ("tone:1000", "silence").
    static bool Open(const std::string& mic, const std::string& speaker);
    static void Close();

    static int Connect(int line, const std::string& number);
    static int Accept(int line);
    static int Reject(int line, int code);
    static int Disconnect(int line);
    static int Hold(int line);
    static int SetActive(int line);
    static int Transfer(int line, int line2);
    static int BlindTransfer(int line, const std::string& number);
    static int Conf(int line, const int* members, int count);
    static int SendDtmf(int line, char digit);

    // A copy of a line's fields, read under the lines' lock, and the fields the tests read.
    static CallLine Line(int line);
    static int Status(int line) { return Line(line).status; }
    static std::string User(int line) { return Line(line).user; }
    static bool Busy(int line) { return Line(line).leg != nullptr; }
    static int ActiveLine();
    static int LocalHold(int line) { return Line(line).localHold; }
    static int RemoteHold(int line) { return Line(line).remoteHold; }
    static std::string RemoteIp(int line) { return Line(line).remoteIp; }
    static int RemotePort(int line) { return Line(line).remoteRtpPort; }
    static int Codec(int line) { return Line(line).codec; }
    static int MediaPort();
};

} // namespace sipstack_test
