// Line methods: calls placed, answered, rejected, held, transferred, conferenced and ended.
// Not built yet: every method answers the general failure.
#include "control/control.h"

LONG Czek_rowanCtrl::Connect(LONG, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::Hold(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::Multe() {
    return -1;
}

LONG Czek_rowanCtrl::Transfer(LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::BlindTransfer(LONG, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::Accept(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::Reject(LONG, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::Disconnect(LONG) {
    return -1;
}

LONG Czek_rowanCtrl::Conf(LONG, LONG*, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::SetActive(LONG) {
    return -1;
}
