/*
 * Checks bcryptPbkdf against known password, salt and round vectors by comparing the hex of its
 * output, and checks that invalid arguments are refused. Each vector's output length is half the
 * length of its expected hex string, so the vectors also cover different output sizes. A refused
 * call must leave the caller's output buffer as it was.
 */
#include "core/ssh/bcrypt_pbkdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvo {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first; for example 0xa5 gives "a5".
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// The vectors of OpenBSD's bcrypt_pbkdf regression test.
TEST(BcryptPbkdf, MatchesPublishedVectors) {
    using namespace std::string_literals;
    struct Vector {
        std::string password, salt;
        std::uint32_t rounds;
        std::string expected;
    };
    // The s suffix makes std::string literals whose embedded zero bytes count toward the length;
    // without it "\0" would build an empty string and "pass\0wor" would stop at "pass".
    const Vector vectors[] = {
        {"password", "salt", 4, "5bbc74b59ca91f2ec64fa1bf91352b2dd3eaf925994e28acf772f46e658aa8c1"},
        {"password", "\0"s, 4, "c17159386d1658d139fb21d3b876506d"},
        {"\0"s, "salt", 4, "6051be18c2f4f82cbf0efee5471b4bb9"},
        {"password\0"s, "salt\0"s, 4, "741a47e91be6f926980f21d5f6d695a378a8156dabd7d612516a58fe85860fbf"},
        {"pass\0wor"s, "sa\0l"s, 4, "c2bffd9db38f6569efef4372f4de83c0"},
        {"pass\0word"s, "sa\0lt"s, 4, "4ba4ac3925c0e8d7f0cdb6bb1684a56f"},
        {"password", "salt", 8,
         "e1367ec5151a33faac4cc1c144cd23fa15d5548493ecc99b9b5d9c0d3b27bec76227ea66088b849b20ab7aa478010246e74"
         "bba51"
         "723fefa9f9474d6508845e8d"},
        {"password", "salt", 42, "83b115e55c3b400895828ae572cc603e"},
        {"Lorem ipsum dolor sit amet, consectetur adipisicing elit, sed do eiusmod tempor incididunt ut "
         "labore et "
         "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut "
         "aliquip ex "
         "ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore "
         "eu "
         "fugiat nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia "
         "deserunt "
         "mollit anim id est laborum.",
         "salis\0"s, 8, "10978b07253df57f71a162eb0e8ad30a"},
    };
    for (const auto& v : vectors) {
        // Sizing the buffer from the hex length is what chooses how many bytes get derived.
        std::vector<std::uint8_t> out(v.expected.size() / 2);
        ASSERT_TRUE(bcryptPbkdf(v.password, v.salt, v.rounds, out));
        EXPECT_EQ(hex(out), v.expected) << "rounds " << v.rounds << ", " << out.size() << " bytes";
    }
}

// An empty password, an empty salt, zero rounds and a 1025-byte output are each refused.
TEST(BcryptPbkdf, RefusesWhatOpenSshRefuses) {
    std::vector<std::uint8_t> out(48, 0xaa);
    std::vector<std::uint8_t> tooLong(1025);
    EXPECT_FALSE(bcryptPbkdf("", "salt", 16, out));
    EXPECT_FALSE(bcryptPbkdf("pass", "", 16, out));
    EXPECT_FALSE(bcryptPbkdf("pass", "salt", 0, out));
    EXPECT_FALSE(bcryptPbkdf("pass", "salt", 16, tooLong));
    // None of the refused calls may have written to the 48-byte buffer, which is still all 0xaa.
    EXPECT_EQ(out, std::vector<std::uint8_t>(48, 0xaa));
}

}  // namespace
}  // namespace halvo
