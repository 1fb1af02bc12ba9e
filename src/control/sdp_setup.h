// The SDP set-up steps that several methods share: the payload list read back from an SDP text,
// and the rebuild of both offer texts.
#pragma once

#include <cstddef>

constexpr size_t kPayloadListSize = 100;

// Reads the payload list after the first "RTP/AVP" of `sdp` into `list` (kPayloadListSize
// bytes): up to ten decimal numbers, blank-separated. -1, with an empty list, when there is no
// "RTP/AVP".
int ParseSdpPayloadList(const char* sdp, char* list);

// Rebuilds sdpHold and sdpNormal with the list read back from sdpNormal, or "8 18 0 101" when
// it yields none.
void RebuildSdpKeepingPayloads();
