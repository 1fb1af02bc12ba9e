// Register client: ending it.
#include "sipkit/regclient/regclient.h"

using namespace sipkit;

extern "C" {

RvStatus RvSipRegClientTerminate(RvSipRegClientHandle hRegClient) {
    ClientRef c = LockClient(hRegClient);
    if (!c.obj) {
        return RV_ERROR_INVALID_HANDLE;
    }
    if (c.obj->dead) {
        return RV_ERROR_ILLEGAL_ACTION;
    }
    Stack& s = *c.obj->stack;
    c.obj->dead = true;
    if (c.obj->txn != 0) {
        s.txns->Detach(c.obj->txn);
        c.obj->txn = 0;
    }
    RegClientReport(s, c.obj, RVSIP_REG_CLIENT_STATE_TERMINATED,
                    RVSIP_REG_CLIENT_REASON_USER_REQUEST);
    return RV_OK;
}

} // extern "C"
