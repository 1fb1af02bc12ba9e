// SIP stack kit: SIP over UDP (RFC 3261) with transactions, register clients, digest
// authentication (RFC 2617), subscriptions (RFC 3265) and call legs, driven through Rv...
// operations and four tables of event handlers.
//
// Conventions:
// - Every operation returns RV_OK (0) or a negative status (RV_ERROR_...), unless it says
//   otherwise (a few getters return a handle, NULL when there is none).
// - Handles are opaque. A handle of an object that has ended is refused (RV_ERROR_INVALID_HANDLE),
//   never followed.
// - Texts are copied out only whole: a buffer too small gives RV_ERROR_INSUFFICIENT_BUFFER and
//   nothing is copied.
// - Header texts handed in are parsed, never spliced into messages: a text with CR or LF, or an
//   unbalanced quote or bracket, is refused.
// - Threads: the thread that constructs a stack runs its select pass (SELI_Select); every
//   handler and timer callback runs inside that pass. Operations may be called from any thread;
//   reports they cause are queued for the next pass, and a waiting pass is woken. No lock of the
//   kit is held while a handler runs, so handlers may call any operation.
// - One owner for every kit object: each operation that reads or writes an object (a register
//   client, a subscription, a message, a header, an address, a body) does so holding the lock
//   of the object's stack, for the length of that one call. Messages, headers, addresses and
//   bodies are handed out as handles, never as pointers: each use looks the handle up and
//   checks that the object owning it (the message, or the client that made the header) still
//   lives; a handle of a replaced message or of an ended client is refused. So no thread ever
//   reads what another is writing, whichever thread calls.
#pragma once

#include "sipkit/api/callleg.h"
#include "sipkit/api/message.h"
#include "sipkit/api/regclient.h"
#include "sipkit/api/stack.h"
#include "sipkit/api/subs.h"
#include "sipkit/api/types.h"
