// Known-answer vectors from the standards, through our own entry points.
#include "core/crypto/argon2id.h"
#include "core/crypto/base64.h"
#include "core/crypto/crypto_failure.h"
#include "core/crypto/hkdf.h"
#include "core/crypto/sealed_text.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvo {
namespace {

Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

SecretBytes secret(const Bytes& b) {
    return SecretBytes(b.data(), b.size());
}

std::string text(const SecretBytes& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(Argon2id, MatchesRfc9106Vector) {
    SecretBytes password = secret(Bytes(32, 0x01));
    SecretBytes tag = argon2idRaw(password, Bytes(16, 0x02), 32, 3, 4, 32, Bytes(8, 0x03), Bytes(12, 0x04));
    EXPECT_EQ(tag, secret(fromHex("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659")));
}

TEST(Hkdf, MatchesRfc5869Case3) {
    SecretBytes okm = hkdfSha256(secret(Bytes(22, 0x0b)), "", 42);
    EXPECT_EQ(okm,
              secret(fromHex(
                  "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8")));
}

TEST(SealedText, OpensXChaChaDraftVector) {
    // The draft's A.3.1 vector laid out in our sealed form: version, nonce, ciphertext, tag.
    Bytes sealed{kSealedVersion};
    for (const char* part : {"404142434445464748494a4b4c4d4e4f5051525354555657",
                             "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
                             "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
                             "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
                             "21f9664c97637da9768812f615c68b13b52e",
                             "c0875924c1c7987947deafd8780acf49"}) {
        Bytes b = fromHex(part);
        sealed.insert(sealed.end(), b.begin(), b.end());
    }
    const Bytes aad = fromHex("50515253c0c1c2c3c4c5c6c7");
    const SecretBytes key =
        secret(fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
    OpenedText opened = openSealedText(
        toBase64(sealed), std::string_view(reinterpret_cast<const char*>(aad.data()), aad.size()), key);
    ASSERT_EQ(opened.status, SealedStatus::opened);
    EXPECT_EQ(text(opened.plaintext),
              "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
              "sunscreen would be it.");
}

TEST(Base64, IsStrictStandardBase64) {
    EXPECT_EQ(toBase64(Bytes{'a', 'b'}), "YWI=");
    EXPECT_EQ(fromBase64("YWI="), (Bytes{'a', 'b'}));
    EXPECT_EQ(fromBase64(""), Bytes{});
    for (const char* bad : {"YWI", "YW I=", "YWI=\n", "-_8=", "YWI=YWI="})
        EXPECT_FALSE(fromBase64(bad)) << bad;
}

// The fast decoder of sealed text takes exactly what the constant-time one takes, but for
// bytes past ASCII, some of which libsodium's decoder reads as digits: it refuses those.
TEST(Base64, TheFastDecoderOfPublicTextReadsWhatTheConstantTimeOneReads) {
    Bytes bytes;
    for (int i = 0; i < 40; ++i) bytes.push_back(std::uint8_t(i * 167 + 13));
    std::vector<std::string> texts = {"",     "YWI=",     "YWJj",     "YQ==",  "YR==",
                                      "YWJ=", "YW==",     "YQ=",      "YQ===", "=YWI",
                                      "Y=WI", "YW=I",     "YWI",      "YW I=", "YWI=\n",
                                      "-_8=", "YWI=YWI=", "YWI=YWJj", "====",  std::string("YW\0=", 4)};
    for (std::size_t size = 0; size <= bytes.size(); ++size) texts.push_back(toBase64(bytes.data(), size));
    Bytes out(7, 1);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::optional<Bytes> reference = fromBase64(text);
        ASSERT_EQ(fromBase64OfPublic(text, out), reference.has_value());
        if (reference) {
            EXPECT_EQ(out, *reference);
        }
    }
    EXPECT_FALSE(fromBase64OfPublic("YQ\xc3\xa9", out));
}

TEST(Base64, TheFastEncoderOfPublicBytesWritesWhatTheConstantTimeOneWrites) {
    Bytes bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(std::uint8_t(i * 167 + 13));
    for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 64u, 255u, 256u, 299u}) {
        std::string out = "kept:";
        appendBase64OfPublic(out, bytes.data(), size);
        EXPECT_EQ(out, "kept:" + toBase64(bytes.data(), size)) << size;
    }
    // A sealed text written into a reused buffer opens like any other.
    const SecretBytes key(kSealedKeyBytes);
    std::string into(100000, 'x');
    sealTextInto(into, key, "label:", "payload");
    EXPECT_EQ(text(openSealedText(into, "label:", key).plaintext), "payload");
    EXPECT_EQ(text(openSealedText(sealText(key, "label:", "payload"), "label:", key).plaintext), "payload");
}

TEST(Argon2id, RefusesParametersOutsideTheRangeBeforeDeriving) {
    struct Case {
        int memoryKib, iterations, parallelism;
        std::size_t saltBytes;
        bool salt;  // the failure is about the salt
    };
    const Case cases[] = {{65535, 3, 4, 16, false},  {1048577, 3, 4, 16, false}, {65536, 2, 4, 16, false},
                          {65536, 33, 4, 16, false}, {65536, 3, 0, 16, false},   {65536, 3, 17, 16, false},
                          {65536, 3, 4, 15, true},   {65536, 3, 4, 17, true},    {65536, 3, 4, 0, true}};
    for (const Case& c : cases) {
        KdfParams params;
        params.memoryKib = c.memoryKib;
        params.iterations = c.iterations;
        params.parallelism = c.parallelism;
        // A derivation runs on a worker thread, so a task that is over before the event loop
        // has run again refused without deriving.
        auto derivation = deriveArgon2id(params, SecretBytes::fromText("pw"), Bytes(c.saltBytes, 7));
        EXPECT_TRUE(derivation.isReady()) << "refused only after deriving";
        try {
            test::runTask(std::move(derivation));
            ADD_FAILURE() << params.toString() << " salt " << c.saltBytes << " was accepted";
        } catch (const CryptoFailure& f) {
            EXPECT_EQ(f.message(),
                      c.salt ? "This key-derivation salt is not in the form Halvo expects."
                             : "These key-derivation settings are outside the range Halvo accepts.");
        }
    }
}

TEST(Argon2id, EventLoopKeepsRunningDuringDerivations) {
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    QElapsedTimer clock;
    clock.start();
    // Two at once, as sign-in and a password change may do.
    auto both = []() -> QCoro::Task<std::pair<SecretBytes, SecretBytes>> {
        auto a = deriveArgon2id(KdfParams{}, SecretBytes::fromText("one"), Bytes(16, 1));
        auto b = deriveArgon2id(KdfParams{}, SecretBytes::fromText("one"), Bytes(16, 1));
        SecretBytes first = co_await std::move(a);
        SecretBytes second = co_await std::move(b);
        co_return std::pair{std::move(first), std::move(second)};
    };
    auto [first, second] = test::runTask(both());
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first, second);
    // The timer fired through the derivation, not only once at its end.
    // A blocked loop would fire at most once, after the fact; a loaded machine may still skip many ticks.
    EXPECT_GE(ticks, 3) << ticks << " ticks in " << elapsed << " ms";
}

}  // namespace
}  // namespace halvo
