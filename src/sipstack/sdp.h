// SDP text: the offer, hold, answer and resume texts, and the readers of a peer's SDP.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the peer's connection address (at most 19 characters), audio port, first codec of
// 0, 8 and 18 (8 when none) and the answer's payload list (ends in "101"). -1 when "c=",
// "IN IP4", "m=", "audio" or "RTP/AVP" is missing: codec 8 and list "8 18 0 " then.
int ZEK_SDP_Parse(const char* text, char* addr, int32_t* port, int32_t* codec, char* list);
// 0 send and receive (also when nothing is said), 1 "a=sendonly", 2 "a=recvonly".
int ZEK_SDP_GetDirection(const char* text);
// The payload type mapped to telephone-event, 0 when none.
int ZEK_SDP_GetTelephoneEventPt(const char* text);
// Writes the answer text of a line (0-based) into a 500-byte buffer; returns its length.
int ZEK_SDP_Build(int line, char* out);
// Stores a peer's SDP text in the line (0-based) and the values read from it. Empty: nothing.
void ZEK_SDP_StoreRemote(int line, const char* text);

// The text templates; each is cut to `size` with its NUL and returns the length written.
int ZEK_SDP_FormatOffer(char* out, size_t size, const char* ip, int port, const char* list);
int ZEK_SDP_FormatHold(char* out, size_t size, int port, const char* list);
int ZEK_SDP_FormatResume(char* out, size_t size, const char* ip, int port, int codec);
// The one-codec resume offer of a line (0-based) into a 500-byte buffer; returns its length.
int ZEK_SDP_BuildResume(int line, char* out);

// Rebuilds sdpHold and sdpNormal of g_callLines from localIp, localRtpPort and `list`. The
// texts are formatted aside and swapped in under a lock, so a reader never sees half a text.
void ZEK_SDP_Rebuild(const char* list);
// Copies sdpNormal or sdpHold whole (500 bytes) under the same lock.
void ZEK_SDP_CopyNormal(char* out);
void ZEK_SDP_CopyHold(char* out);
