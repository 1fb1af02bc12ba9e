// What the server methods share: one request of a logged-in user with its wait, the result
// rules that read the expected answer, the requests that the KWEL_ and K5_ faces both send, and
// the comma-separated lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/server.h"

// The request sequence for a logged-in user: -1 without a link, -2 without a user, the send
// result without an answer event, otherwise the wait outcome.
int ServerRequest(int ev, const KwelSender& send, KwelReply* reply = nullptr);

// Result rules on a request's result `r` and the answer it expected.
// Fax: the answer's signed result byte; -1 without it (-2 kept).
int FaxResult(int r, const KwelReply& reply);
// Connection id: the id when the answer's result byte is 0; -1 otherwise (-2 kept).
int ConnectionIdResult(int r, const KwelReply& reply);
// SMS: 0 after a wait that ran out; the answer's value, or 0 without it; -1/-2 kept.
int SmsResult(int r, const KwelReply& reply);

// Requests sent on behalf of a mailbox `user` (the logged-in user or a named one).
int MailList(const char* user, int32_t dir, int32_t flag);
int MailSetFlag(const char* user, int32_t dir, int32_t id, int32_t flag);
int MailDelete(const char* user, int32_t dir, int32_t id, int32_t deleteFlag);
int MailMove(const char* user, int32_t srcDir, int32_t id, int32_t desDir, int32_t flag);
int MailCount(const char* user);
int MailGet(const char* user, int32_t dir, int32_t id);
// The fax send: `count` 48-byte recipient slots and one 50-byte attachment slot; fax result.
int FaxSend(int32_t autoFlag, int32_t count, const char* slots, const char* appendage);
// The immediate conference: wait outcome; `reply` gets the answer with the conference id.
int ConfCreate(int32_t type, const char* master, int32_t count, const char* users,
               KwelReply* reply);
// The device bind: the five call-control slots are freed once the link and user checks pass.
int CcBind(int32_t deviceType, const char* deviceId);

// Splits `text` (null: "", cut to textRoom - 1 characters) at every ",": n commas give n + 1
// entries, kept as they stand. Each of the first maxSlots entries goes, cut to 47 characters,
// into its own 48-byte slot of `slots` (zero-filled first, maxSlots slots). Gives the number of
// entries, which may exceed maxSlots (those are not stored).
int SplitUserList(const char* text, size_t textRoom, char* slots, int maxSlots);
// The same into numbers by decimal conversion (leading blanks, a sign, digits; else 0).
int SplitNumberList(const char* text, size_t textRoom, int32_t* values, int maxValues);
