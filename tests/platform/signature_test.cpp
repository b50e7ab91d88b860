// The signature check of both systems (OpenSSL here, BCrypt in the Windows build under Wine),
// against signatures the openssl tool made for this build tree's test keys.
#ifdef BRINDLE_SIGNING_FIXTURES
#include "platform/signature.hpp"

#include <gtest/gtest.h>

#include "support/signing.hpp"

namespace brindle::platform {
namespace {

namespace signing = test::signing;

// Each case pairs a key, message and signature with the expected answer. ASSERT_TRUE on has_value
// shows that every mismatch, including a malformed signature of any length (empty, one byte short,
// one byte more, HTML, 100,000 bytes), is expected to come back as a plain false rather than as an
// error.
TEST(PlatformSignature, VerifiesOnlyTheKeysOwnSignatureOfTheExactBytes) {
    const std::string good = signing::from_hex(signing::test_signature_hex);
    const std::string by_unknown = signing::from_hex(signing::unknown_signature_hex);
    std::string flipped_message(signing::message);
    // XOR with 0x01 changes only the lowest bit of the fourth byte, so the message keeps its
    // length and differs by one bit.
    flipped_message[3] ^= 0x01;
    std::string flipped_signature = good;
    // A DER signature ends with the last byte of its s INTEGER, so flipping the low bit there
    // alters s alone.
    flipped_signature[good.size() - 1] ^= 0x01;
    struct Case {
        const char* what;
        std::string_view key;
        std::string message;
        std::string signature;
        bool verifies;
    };
    // The "byte more" cases make a longer input from a valid one: "\n" after the message, and '\0'
    // after the signature's final byte.
    const Case cases[] = {
        {"good", signing::test_key, std::string(signing::message), good, true},
        {"second key, own signature", signing::second_key, std::string(signing::message),
         signing::from_hex(signing::second_signature_hex), true},
        {"signed by an unknown key", signing::test_key, std::string(signing::message), by_unknown, false},
        {"one flipped byte in the message", signing::test_key, flipped_message, good, false},
        {"one flipped bit in s", signing::test_key, std::string(signing::message), flipped_signature, false},
        {"message with a byte more", signing::test_key, std::string(signing::message) + "\n", good, false},
        {"truncated signature", signing::test_key, std::string(signing::message), good.substr(0, good.size() - 1),
         false},
        {"empty signature", signing::test_key, std::string(signing::message), "", false},
        {"signature with a byte more", signing::test_key, std::string(signing::message), good + '\0', false},
        {"HTML page as the signature", signing::test_key, std::string(signing::message), "<html>login</html>",
         false},
        {"huge signature", signing::test_key, std::string(signing::message), std::string(100'000, '\x30'), false},
    };
    for (const auto& c : cases) {
        auto r = verify_p256_sha256(c.key, c.message, c.signature);
        // A returned error stops the test at once and prints the case name with the full error
        // chain.
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().chain();
        EXPECT_EQ(*r, c.verifies) << c.what;
    }
}

// In contrast to bad signatures, a key that cannot be parsed must be an error. The cases are an
// empty key, text that is not a key, and the first half of the real key.
TEST(PlatformSignature, AKeyThatCannotBeReadIsAnError) {
    const std::string good = signing::from_hex(signing::test_signature_hex);
    std::string_view key = signing::test_key;
    const std::string cut(key.substr(0, key.size() / 2));
    for (std::string_view bad : {std::string_view(""), std::string_view("not a key"), std::string_view(cut)}) {
        auto r = verify_p256_sha256(bad, signing::message, good);
        EXPECT_FALSE(r.has_value()) << bad;
    }
}

// Each int goes through char, so values from 0x80 to 0xFF become single bytes, as DER needs for
// 0x80 and similar.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

// The expectations encode strict DER: a 0x30 SEQUENCE with short-form length, holding exactly two
// 0x02 INTEGERs. Each is positive, minimal and at most 32 bytes after one allowed leading zero,
// with lengths that match exactly and nothing left over. For example, "full-width numbers" has
// length 68 = (2+32)+(2+32).
TEST(PlatformSignature, DerSignatureIsReadStrictly) {
    const std::string r32(32, '\x11');
    // With the high bit set, DER reads these bytes as negative unless a 0x00 leads, giving 33-byte
    // integers and a sequence length of 70.
    const std::string big(32, '\x80');
    struct Case {
        const char* what;
        std::string der;
        bool valid;
    };
    const Case cases[] = {
        {"one-byte numbers", bytes({0x30, 6, 0x02, 1, 0x05, 0x02, 1, 0x07}), true},
        {"full-width numbers", bytes({0x30, 68, 0x02, 32}) + r32 + bytes({0x02, 32}) + r32, true},
        {"high bit set, leading zero", bytes({0x30, 70, 0x02, 33, 0}) + big + bytes({0x02, 33, 0}) + big, true},
        {"high bit set, no leading zero (negative)", bytes({0x30, 68, 0x02, 32}) + big + bytes({0x02, 32}) + r32,
         false},
        {"needless leading zero", bytes({0x30, 7, 0x02, 2, 0x00, 0x05, 0x02, 1, 0x07}), false},
        {"zero", bytes({0x30, 6, 0x02, 1, 0x00, 0x02, 1, 0x07}), false},
        {"empty integer", bytes({0x30, 5, 0x02, 0, 0x02, 1, 0x07}), false},
        {"wider than 32 bytes", bytes({0x30, 69, 0x02, 33, 0x11}) + r32 + bytes({0x02, 32}) + r32, false},
        {"long-form length", bytes({0x30, 0x81, 6, 0x02, 1, 0x05, 0x02, 1, 0x07}), false},
        {"indefinite length", bytes({0x30, 0x80, 0x02, 1, 0x05, 0x02, 1, 0x07, 0, 0}), false},
        {"sequence longer than the bytes", bytes({0x30, 7, 0x02, 1, 0x05, 0x02, 1, 0x07}), false},
        {"integer longer than the sequence", bytes({0x30, 6, 0x02, 1, 0x05, 0x02, 2, 0x07}), false},
        {"bytes after the sequence", bytes({0x30, 6, 0x02, 1, 0x05, 0x02, 1, 0x07, 0}), false},
        {"bytes after s inside the sequence", bytes({0x30, 7, 0x02, 1, 0x05, 0x02, 1, 0x07, 0}), false},
        {"three integers", bytes({0x30, 9, 0x02, 1, 5, 0x02, 1, 7, 0x02, 1, 9}), false},
        {"wrong tag", bytes({0x31, 6, 0x02, 1, 0x05, 0x02, 1, 0x07}), false},
        {"only s missing", bytes({0x30, 3, 0x02, 1, 0x05}), false},
        {"nothing", "", false},
        {"one byte", bytes({0x30}), false},
    };
    // Only acceptance is checked here; the decoded bytes are checked below for one input.
    for (const auto& c : cases) EXPECT_EQ(p256_signature_from_der(c.der).has_value(), c.valid) << c.what;

    // r is the two bytes 01 02 and s the single byte 07; the sequence length 7 is (2+2)+(2+1).
    auto raw = p256_signature_from_der(bytes({0x30, 7, 0x02, 2, 0x01, 0x02, 0x02, 1, 0x07}));
    ASSERT_TRUE(raw);
    for (int i = 0; i < 64; ++i) {
        // In the 64-byte result, r fills 0..31 and s fills 32..63, each right-aligned. So r's 01
        // 02 land at 30 and 31, s's 07 at 63, and every other byte is zero.
        const int expected = i == 30 ? 1 : i == 31 ? 2 : i == 63 ? 7 : 0;
        EXPECT_EQ((*raw)[i], expected) << "byte " << i << ": r and s right-aligned, big-endian";
    }
}

} // namespace
} // namespace brindle::platform
#endif
