// The encrypted transport's key agreement and cipher, with both sides in this process.

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "credentials/dh_aes.hpp"

namespace corvax::secret_service {
namespace {

std::vector<std::uint8_t> prime_minus(unsigned long k) {
    BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
    BN_sub_word(p, k);
    std::vector<std::uint8_t> out(128);
    BN_bn2binpad(p, out.data(), 128);
    BN_free(p);
    return out;
}

// About one public value in 256 starts with a zero byte; 600 exchanges make it near
// certain that padded values are exercised on both sides.
TEST(DhAes, BothSidesDeriveTheSameKeyWithFullLengthValues) {
    for (int i = 0; i < 600; ++i) {
        auto client = DhAesCipher::create();
        auto server = DhAesCipher::create();
        ASSERT_TRUE(client && server);
        ASSERT_EQ(client->public_key().size(), 128u);
        ASSERT_TRUE(client->derive(server->public_key()));
        ASSERT_TRUE(server->derive(client->public_key()));
        const std::string plain = "secret #" + std::to_string(i);
        auto sealed = client->seal(plain);
        ASSERT_TRUE(sealed.has_value());
        auto opened = server->open(sealed->parameters, sealed->value);
        ASSERT_TRUE(opened.has_value()) << "exchange " << i;
        ASSERT_EQ(*opened, plain);
    }
}

TEST(DhAes, SealUsesAFreshIvAndPadsToWholeBlocks) {
    auto a = DhAesCipher::create();
    auto b = DhAesCipher::create();
    ASSERT_TRUE(a && b && a->derive(b->public_key()));
    for (std::size_t len : {0u, 1u, 15u, 16u, 17u}) {
        auto sealed = a->seal(std::string(len, 'k'));
        ASSERT_TRUE(sealed.has_value());
        EXPECT_EQ(sealed->parameters.size(), 16u);
        EXPECT_EQ(sealed->value.size(), (len / 16 + 1) * 16) << len;
    }
    EXPECT_NE(a->seal("same")->parameters, a->seal("same")->parameters);
}

TEST(DhAes, RejectsDegeneratePeerValues) {
    auto a = DhAesCipher::create();
    ASSERT_TRUE(a.has_value());
    EXPECT_FALSE(a->derive(std::vector<std::uint8_t>{}));
    EXPECT_FALSE(a->derive(std::vector<std::uint8_t>{0}));
    EXPECT_FALSE(a->derive(std::vector<std::uint8_t>{1}));
    EXPECT_FALSE(a->derive(prime_minus(1)));
    EXPECT_FALSE(a->derive(std::vector<std::uint8_t>(129, 1)));
    EXPECT_TRUE(a->derive(std::vector<std::uint8_t>{2}));
}

TEST(DhAes, OpenRefusesTamperedInput) {
    auto a = DhAesCipher::create();
    auto b = DhAesCipher::create();
    ASSERT_TRUE(a && b && a->derive(b->public_key()) && b->derive(a->public_key()));
    auto sealed = a->seal("value");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_FALSE(b->open(std::vector<std::uint8_t>(15), sealed->value));
    EXPECT_FALSE(b->open(sealed->parameters, std::vector<std::uint8_t>(15)));
    auto other = DhAesCipher::create();
    ASSERT_TRUE(other && other->derive(a->public_key()));
    // Under a different key the padding check fails almost always; a pass must not yield the text.
    auto wrong = other->open(sealed->parameters, sealed->value);
    EXPECT_TRUE(!wrong || *wrong != "value");
}

}  // namespace
}  // namespace corvax::secret_service
