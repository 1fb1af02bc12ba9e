// The RTP library: sessions over UDP/IPv4 with RTCP (RFC 3550).
#pragma once

#include "rtp/rtpaddress.h"
#include "rtp/rtperrors.h"
#include "rtp/rtppacket.h"
#include "rtp/rtpsession.h"
#include "rtp/rtpsessionparams.h"
#include "rtp/rtpsources.h"
#include "rtp/rtptime.h"
