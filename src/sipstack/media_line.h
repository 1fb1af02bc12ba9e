// The media session as the SIP handlers steer it for the active line. This is the wrapper's
// only way to the media engine.
#pragma once

// Whether the line (0-based) is the active line, the one that owns the media session.
bool ZEK_SIPSTACK_IsActive(int line);

// Devices open, play from a fresh jitter buffer, nothing sent: an own call is under way.
void ZEK_SIPSTACK_MediaRingOut();
// Points the media at the line's stored peer address and codec.
void ZEK_SIPSTACK_MediaTarget(int line);
// Devices open, play from a fresh jitter buffer, send on.
void ZEK_SIPSTACK_MediaOpenAndSend();
// Play from a fresh jitter buffer; send on or off.
void ZEK_SIPSTACK_MediaPlay(bool send);
// Play and send off.
void ZEK_SIPSTACK_MediaStop();
// The wave devices closed.
void ZEK_SIPSTACK_MediaClose();
