#include "system/system.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Md5Case {
    std::string input;
    const char* hex;
};

std::string Bytes(int from, int to) {
    std::string s;
    for (int c = from; c <= to; ++c)
        s.push_back(static_cast<char>(c));
    return s;
}

TEST(Md5, DigestTexts) {
    const Md5Case cases[] = {
        // RFC 1321 test suite.
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890"
         "123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Padding boundaries around one 64-byte block.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        // Bytes 0x80 and above are hashed as they are.
        {Bytes(0x80, 0xff), "16f404156c0500ac48efa2d3abc5fbcf"},
        // Longer than any fixed copy buffer.
        {std::string(5000, 'x'), "a6bb7bde3251ca2d810d32dadd9e8ae7"},
    };
    for (const auto& c : cases) {
        char out[40];
        memset(out, 'Z', sizeof out);
        MD5_String(c.input.c_str(), out);
        EXPECT_STREQ(out, c.hex) << "length " << c.input.size();
        EXPECT_EQ(out[32], '\0');
        EXPECT_EQ(out[33], 'Z') << "wrote past the 33-byte text";
    }
}

TEST(Md5, UpdateInPiecesEqualsWhole) {
    std::string text = Bytes(1, 255) + Bytes(1, 255);
    MD5_CTX ctx;
    MD5Init(&ctx);
    for (size_t i = 0; i < text.size(); i += 7)
        MD5Update(&ctx, reinterpret_cast<const unsigned char*>(text.data()) + i,
                  std::min<size_t>(7, text.size() - i));
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    char pieces[33], whole[33];
    MD5_DigestToHex(digest, pieces);
    MD5_String(text.c_str(), whole);
    EXPECT_STREQ(pieces, whole);
}

} // namespace
