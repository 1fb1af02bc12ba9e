// Result codes of the RTP library: 0 is success, every failure is negative.
#pragma once

enum RTPError : int {
    RTP_OK = 0,
    RTP_ERR_NOT_CREATED = -1,      // the session was never created or has been destroyed
    RTP_ERR_ALREADY_CREATED = -2,  // Create on a session that is running
    RTP_ERR_BAD_PARAMS = -3,       // missing timestamp unit, odd or zero port base
    RTP_ERR_SOCKET = -4,           // a socket could not be made
    RTP_ERR_BIND_RTP = -5,         // the RTP port is taken
    RTP_ERR_BIND_RTCP = -6,        // the RTCP port (base + 1) is taken
    RTP_ERR_THREAD = -7,           // the poll thread could not be started
    RTP_ERR_BAD_PAYLOAD_TYPE = -8, // above 127, or 72/73 (would read as RTCP SR/RR)
    RTP_ERR_TOO_BIG = -9,          // the packet would exceed the maximum packet size
    RTP_ERR_BAD_ADDRESS = -10,     // port 0 in a destination
    RTP_ERR_NOT_FOUND = -11,       // the address is not in the list
    RTP_ERR_SEND = -12,            // sendto failed for every destination
    RTP_ERR_BAD_PACKET = -13,      // a received datagram failed validation
    RTP_ERR_BAD_MODE = -14,        // unknown receive mode or protocol
};
