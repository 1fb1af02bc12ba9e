// Register client: ending it.
#include "sipkit/regclient/regclient.h"

using namespace sipkit;

extern "C" {

RvStatus RvSipRegClientTerminate(RvSipRegClientHandle hRegClient) {
    ClientRef c = LockClient(hRegClient);
    if (!c.rc) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (c.rc->dead) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    Stack& s = *c.rc->stack;
    c.rc->dead = true;
    if (c.rc->txn != 0) {
        s.txns->Detach(c.rc->txn);
        c.rc->txn = 0;
    }
    RegClientReport(s, c.rc, RVSIP_REG_CLIENT_STATE_TERMINATED,
                    RVSIP_REG_CLIENT_REASON_USER_REQUEST);
    return RV_OK;
}

} // extern "C"
