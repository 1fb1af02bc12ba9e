// Platform stand-ins: events, the posted-message window and the control's event target.
#pragma once

#include "platform/control_event.h"
#include "platform/event.h"
#include "platform/message_window.h"
