// Unpadded base64 and Bech32 as the age format uses them.
#include <gtest/gtest.h>

#include "age/age_encoding.h"

namespace {

using age::encoding::Base64Decode;
using age::encoding::Base64Encode;
using age::encoding::Bech32Decode;
using age::encoding::Bech32Encode;

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(Base64, EncodesWithoutPaddingAndDecodesBack) {
    // RFC 4648 section 10, padding removed.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), text);
        auto back = Base64Decode(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(Text(*back), bytes);
    }
}

TEST(Base64, RefusesWhatIsNotTheCanonicalEncoding) {
    const char* bad[] = {
        "Zg==",    // padding
        "Zm8=",    // padding
        "Zh",      // unused low bits set ("f" is "Zg")
        "Zm9",     // unused low bits set ("fo" is "Zm8")
        "Z",       // no byte string has this length
        "Zm9vY",   // nor this one
        "Zm-v",    // URL-safe alphabet
        "Zm9v\n",  // line end
        "Zm 9v",   // blank
    };
    for (const char* text : bad) EXPECT_FALSE(Base64Decode(text)) << text;
}

TEST(Bech32, KnownStringsOfBip173) {
    std::string why;
    EXPECT_EQ(Bech32Encode("a", nullptr, 0), "a12uel5l");
    EXPECT_EQ(Bech32Encode("A", nullptr, 0), "A12UEL5L");
    for (const char* valid :
         {"a12uel5l", "A12UEL5L", "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw"}) {
        EXPECT_TRUE(Bech32Decode(valid, why)) << valid << ": " << why;
    }
    auto d = Bech32Decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", why);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->hrp, "abcdef");
    // The 32 five-bit values 0..31 in order, as 20 bytes.
    EXPECT_EQ(Bech32Encode("abcdef", d->data.data(), d->data.size()),
              "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw");
}

TEST(Bech32, RefusesBrokenStrings) {
    const std::pair<const char*, const char*> bad[] = {
        {"A12uEL5L", "karışık"},          // mixed case
        {"a12uel5m", "sağlama"},          // checksum
        {"a1lqfn3a", "sağlama"},          // Bech32m, not Bech32
        {"A1G7SGD8", "sağlama"},          // checksum made over the upper-case hrp
        {"x1b4n0q5v", "alfabe"},          // 'b' is not a data character
        {"li1dgmt3", "biçiminde değil"},  // checksum too short
        {"12uel5l", "biçiminde değil"},   // empty hrp
        {"a 12uel5l", "boşluk"},          // blank
    };
    for (const auto& [text, why] : bad) {
        std::string reason;
        EXPECT_FALSE(Bech32Decode(text, reason)) << text;
        EXPECT_NE(reason.find(why), std::string::npos) << text << ": " << reason;
        EXPECT_EQ(reason.find(text), std::string::npos) << "the text is never quoted";
    }
}

}  // namespace
