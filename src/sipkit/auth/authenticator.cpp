// The authenticator: secret and MD5 through the application's handlers, on memory pages.
#include "sipkit/auth/authenticator.h"

#include "sipkit/stack/stack.h"
#include "sipkit/transaction/transaction.h"

#include <cstring>

namespace sipkit {

namespace {

// The NUL-terminated text at offset of the page; nothing when the offset is out of the page
// or no NUL ends the text inside it.
std::optional<std::string> TextAt(const Page& page, RvInt32 offset) {
    if (offset < 0 || static_cast<size_t>(offset) >= page.data.size()) {
        return std::nullopt;
    }
    size_t end = page.data.find('\0', static_cast<size_t>(offset));
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return page.data.substr(static_cast<size_t>(offset), end - static_cast<size_t>(offset));
}

RPOOL_Ptr PtrOf(Stack* stack, Page& page, RvInt32 offset) {
    return RPOOL_Ptr{reinterpret_cast<HRPOOL>(stack), reinterpret_cast<HPAGE>(&page), offset};
}

} // namespace

std::optional<std::string> Authorize(Stack* stack, const RvSipAuthenticatorEvHandlers& handlers,
                                     const Challenge& ch, const std::string& method,
                                     const std::string& uri) {
    if (handlers.pfnGetSecretEvHandler == nullptr ||
        handlers.pfnMD5AuthenticationHandler == nullptr) {
        return std::nullopt;
    }
    auto hAuth = reinterpret_cast<RvSipAuthenticatorHandle>(stack);
    Page realmPage;
    realmPage.data = ch.realm;
    realmPage.data.push_back('\0');
    Page userPage;
    Page passwordPage;
    RPOOL_Ptr realm = PtrOf(stack, realmPage, 0);
    RPOOL_Ptr user = PtrOf(stack, userPage, -1);
    RPOOL_Ptr password = PtrOf(stack, passwordPage, -1);
    handlers.pfnGetSecretEvHandler(hAuth, nullptr, &realm, &user, &password);
    auto userText = TextAt(userPage, user.offset);
    auto passwordText = TextAt(passwordPage, password.offset);
    if (!userText || !passwordText) {
        return std::nullopt;
    }
    Md5Fn md5 = [&](const std::string& input) -> std::optional<std::string> {
        Page in;
        in.data = input;
        in.data.push_back('\0');
        Page out;
        RPOOL_Ptr inPtr = PtrOf(stack, in, 0);
        RPOOL_Ptr outPtr = PtrOf(stack, out, -1);
        handlers.pfnMD5AuthenticationHandler(hAuth, nullptr, &inPtr,
                                             static_cast<RvUint32>(in.data.size()), &outPtr);
        return TextAt(out, outPtr.offset);
    };
    return BuildCredentials(ch, method, uri, *userText, *passwordText, RandomHex(16), md5);
}

} // namespace sipkit

using namespace sipkit;

extern "C" {

RvStatus RPOOL_CopyToExternal(HRPOOL hPool, HPAGE hPage, RvInt32 offset, void* dest, RvInt32 size) {
    (void)hPool;
    auto* page = reinterpret_cast<Page*>(hPage);
    if (page == nullptr || dest == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    if (offset < 0 || size < 0 ||
        static_cast<size_t>(offset) + static_cast<size_t>(size) > page->data.size()) {
        return RV_ERROR_BADPARAM;
    }
    std::memcpy(dest, page->data.data() + offset, static_cast<size_t>(size));
    return RV_OK;
}

RvStatus RPOOL_AppendFromExternal(HRPOOL hPool, HPAGE hPage, const void* src, RvInt32 size,
                                  RvInt32* pOffset) {
    (void)hPool;
    auto* page = reinterpret_cast<Page*>(hPage);
    if (page == nullptr || (src == nullptr && size > 0) || pOffset == nullptr) {
        return RV_ERROR_NULLPTR;
    }
    if (size < 0 || page->data.size() + static_cast<size_t>(size) > 0x7FFFFFFF) {
        return RV_ERROR_BADPARAM;
    }
    *pOffset = static_cast<RvInt32>(page->data.size());
    page->data.append(static_cast<const char*>(src), static_cast<size_t>(size));
    return RV_OK;
}

} // extern "C"
