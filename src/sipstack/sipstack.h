// The SIP wrapper: stack host, line table and line events, SDP text, registration, message
// access and subscriptions.
#pragma once

#include "sipstack/host.h"
#include "sipstack/lines.h"
#include "sipstack/msgaccess.h"
#include "sipstack/register.h"
#include "sipstack/sdp.h"
