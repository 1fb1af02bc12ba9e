// Server session methods: connect, login, open and close, and the last answer.
// Not built yet: every method answers the general failure.
#include "control/control.h"

LONG Czek_rowanCtrl::KWEL_Connect(const char*, ULONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_Login(const char*, const char*) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_Close() {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_Open(const char*, LONG, const char*, const char*, LONG) {
    return -1;
}

LONG Czek_rowanCtrl::KWEL_CopyCurAnswerMsg(ULONG_PTR) {
    return -1;
}

ULONG_PTR Czek_rowanCtrl::KWEL_GetCurAnswerMsg() {
    return 0;
}
