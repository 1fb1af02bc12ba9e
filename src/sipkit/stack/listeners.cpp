// The object kinds that take received requests, registered with every stack when it is built.
#include "sipkit/callleg/callleg.h"
#include "sipkit/stack/stack.h"
#include "sipkit/subs/subs.h"

namespace sipkit {

void ListenAll(Stack& s) {
    SubsListen(s);
    CallLegListen(s);
}

} // namespace sipkit
