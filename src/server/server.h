// The KWEL server client: link and receive thread, framing, request builders, reply dispatch
// and remote call control.
#pragma once

#include "server/callcontrol.h"
#include "server/dispatch.h"
#include "server/framing.h"
#include "server/link.h"
#include "server/requests.h"
#include "server/wait.h"
