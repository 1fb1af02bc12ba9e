// Dialogs: the stack's table of dialogs by Call-ID and tags.
#include "sipkit/dialog/dialog.h"

namespace sipkit {

std::string DialogTable::Key(std::string_view callId, std::string_view localTag,
                             std::string_view remoteTag) {
    // No header value holds a line feed, so it separates the three parts unambiguously.
    std::string k;
    k.reserve(callId.size() + localTag.size() + remoteTag.size() + 2);
    k.append(callId).append("\n").append(localTag).append("\n").append(remoteTag);
    return k;
}

bool DialogTable::Add(Dialog& d) {
    return byId_.emplace(Key(d.callId, d.localTag, d.remoteTag), &d).second;
}

void DialogTable::Remove(const Dialog& d) {
    auto it = byId_.find(Key(d.callId, d.localTag, d.remoteTag));
    if (it != byId_.end() && it->second == &d) {
        byId_.erase(it);
    }
}

Dialog* DialogTable::Find(std::string_view callId, std::string_view localTag,
                          std::string_view remoteTag) const {
    if (localTag.empty()) {
        return nullptr;
    }
    auto it = byId_.find(Key(callId, localTag, remoteTag));
    return it == byId_.end() ? nullptr : it->second;
}

Dialog* DialogTable::Match(const Message& request) const {
    if (!request.to || !request.from) {
        return nullptr;
    }
    return Find(request.callId, TagOf(*request.to), TagOf(*request.from));
}

} // namespace sipkit
