// The conference at the B2BUA: the redirect of the call to "CONF" becomes the call to the
// conference target and blind transfers of the member lines.
#pragma once

#include "sipkit/sipkit.h"

// The redirect of the line's (0-based) call leg `leg`; only a line whose user is "CONF" acts.
void ZEK_SIPSTACK_OnConfRedirected(int line, RvSipCallLegHandle leg);
