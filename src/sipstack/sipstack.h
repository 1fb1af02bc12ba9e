// The SIP wrapper: stack host, line table and line events, SDP text, registration, message
// access and subscriptions, the calls: call-leg operations, the call state machine, in-call
// requests, transfer and conference.
#pragma once

#include "sipstack/call_requests.h"
#include "sipstack/call_state.h"
#include "sipstack/callleg_ops.h"
#include "sipstack/conference.h"
#include "sipstack/host.h"
#include "sipstack/lines.h"
#include "sipstack/media_line.h"
#include "sipstack/msgaccess.h"
#include "sipstack/register.h"
#include "sipstack/sdp.h"
#include "sipstack/transfer.h"
