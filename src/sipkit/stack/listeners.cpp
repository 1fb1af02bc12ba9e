// The object kinds that take received requests, registered with every stack when it is built.
#include "sipkit/stack/stack.h"
#include "sipkit/subs/subs.h"

namespace sipkit {

void ListenAll(Stack& s) {
    SubsListen(s);
    // Call legs register here next: INVITE and CANCEL (and REFER outside a dialog), and the
    // requests inside the dialogs of their legs.
}

} // namespace sipkit
