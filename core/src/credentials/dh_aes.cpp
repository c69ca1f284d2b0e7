/*
 * Implements the encrypted Secret Service transport with OpenSSL. create draws a private exponent
 * x and computes the public value 2^x mod p in the RFC 2409 1024-bit group. derive raises the
 * peer's public value to x and turns the 128-byte shared secret into an AES-128 key with
 * HKDF-SHA256, and seal and open run AES-128-CBC with PKCS#7 padding under that key. Calls must
 * come in order: create, send public_key, derive, then seal or open, which both refuse while
 * has_key_ is false. The private exponent lives in a secure-heap BIGNUM, and the key and each
 * temporary holding shared or plain bytes are wiped with OPENSSL_cleanse.
 */
#include "credentials/dh_aes.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <utility>

namespace corvax::secret_service {
namespace {

// BN_clear_free zeroes the number's words before releasing them, which matters for the private
// exponent and the shared secret.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Returns a fresh copy of the group prime on each call, or null on allocation failure; callers
// test it together with their other allocations.
BnPtr group_prime() {
    return BnPtr(BN_get_rfc2409_prime_1024(nullptr));
}

// HKDF-SHA256 with no salt and empty info, cut to the 16 bytes of an AES-128 key.
bool hkdf_sha256(std::span<const std::uint8_t> ikm, std::array<std::uint8_t, 16>& out) {
    // The context keeps its own reference to the fetched algorithm, so the handle can be freed
    // right after the context is made.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (kdf == nullptr) return false;
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
    if (ctx == nullptr) return false;
    char digest[] = "SHA256";
    // Only the digest and the input key are set, so HKDF runs with no salt and no info, and the
    // 16-byte size of out decides how many bytes are derived.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                          ikm.size()),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    return ok;
}

}  // namespace

// Any allocation, random or arithmetic failure returns nullopt. On success only x moves into the
// cipher, and p, g, y and ctx are freed by their owners.
std::optional<DhAesCipher> DhAesCipher::create() {
    BnPtr p = group_prime();
    BnPtr x(BN_secure_new());
    BnPtr g(BN_new());
    BnPtr y(BN_new());
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
    if (!p || !x || !g || !y || !ctx || BN_set_word(g.get(), 2) != 1) return std::nullopt;
    // x uniform in [2, p-2]: draw from [0, p-4] and shift.
    BnPtr range(BN_dup(p.get()));
    // Worked through: range = p-3, so BN_priv_rand_range gives 0..p-4, and adding 2 gives 2..p-2,
    // which keeps 0, 1 and p-1 out of the exponent.
    if (!range || BN_sub_word(range.get(), 3) != 1) return std::nullopt;
    if (BN_priv_rand_range(x.get(), range.get()) != 1 || BN_add_word(x.get(), 2) != 1) return std::nullopt;
    // y = 2^x mod p is the value the service receives in OpenSession.
    if (BN_mod_exp(y.get(), g.get(), x.get(), p.get(), ctx.get()) != 1) return std::nullopt;

    DhAesCipher cipher;
    // A value with leading zero bytes must still travel as all 128 bytes.
    if (BN_bn2binpad(y.get(), cipher.public_key_.data(), kPublicKeySize) !=
        static_cast<int>(kPublicKeySize)) {
        return std::nullopt;
    }
    // x is released from its owner only after every step has passed, so a failed create never
    // strands a private value; from here the cipher's destructor frees it.
    cipher.private_ = x.release();
    return cipher;
}

// The source ends with a null private value, has_key_ false and its key bytes wiped, so its
// destructor frees nothing twice and it can no longer seal or open.
DhAesCipher::DhAesCipher(DhAesCipher&& other) noexcept
    : private_(std::exchange(other.private_, nullptr)),
      public_key_(other.public_key_),
      key_(other.key_),
      has_key_(std::exchange(other.has_key_, false)) {
    OPENSSL_cleanse(other.key_.data(), other.key_.size());
}

DhAesCipher::~DhAesCipher() {
    BN_clear_free(private_);
    OPENSSL_cleanse(key_.data(), key_.size());
}

// The peer value is read as a big-endian number of 1 to 128 bytes, so shorter encodings without
// leading zero bytes are accepted. derive may be called again, and a failure clears both key_ and
// has_key_.
bool DhAesCipher::derive(std::span<const std::uint8_t> peer_public) {
    if (private_ == nullptr || peer_public.empty() || peer_public.size() > kPublicKeySize) return false;
    BnPtr p = group_prime();
    BnPtr peer(BN_bin2bn(peer_public.data(), static_cast<int>(peer_public.size()), nullptr));
    BnPtr shared(BN_secure_new());
    BnPtr upper(BN_dup(p.get()));
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
    if (!p || !peer || !shared || !upper || !ctx || BN_sub_word(upper.get(), 1) != 1) return false;
    // 1 < peer < p-1: rejects the values that would force a known shared secret.
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), upper.get()) >= 0) return false;
    // shared = peer^x mod p, the same number the service computes from our y and its own exponent.
    if (BN_mod_exp(shared.get(), peer.get(), private_, p.get(), ctx.get()) != 1) return false;

    std::array<std::uint8_t, kPublicKeySize> shared_bytes{};
    // The shared secret is padded to 128 bytes before hashing, so both sides feed HKDF the same
    // fixed-length input even when the number has leading zero bytes.
    bool ok =
        BN_bn2binpad(shared.get(), shared_bytes.data(), kPublicKeySize) == static_cast<int>(kPublicKeySize);
    ok = ok && hkdf_sha256(shared_bytes, key_);
    OPENSSL_cleanse(shared_bytes.data(), shared_bytes.size());
    has_key_ = ok;
    // After a failure no half-derived key is left behind for a later seal to use.
    if (!ok) OPENSSL_cleanse(key_.data(), key_.size());
    return ok;
}

// Each call draws a new 16-byte IV, which travels as the secret's parameters. The output gets
// plain.size()+16 bytes of room because PKCS#7 adds 1 to 16 bytes: a 5-byte secret seals to 16
// bytes and a 16-byte secret to 32.
std::optional<SealedSecret> DhAesCipher::seal(std::string_view plain) const {
    if (!has_key_) return std::nullopt;
    SealedSecret out;
    out.parameters.resize(16);
    if (RAND_bytes(out.parameters.data(), 16) != 1) return std::nullopt;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_.data(), out.parameters.data()) != 1) {
        return std::nullopt;
    }
    out.value.resize(plain.size() + 16);
    int len = 0;
    int tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.value.data(), &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.value.data() + len, &tail) != 1) {
        return std::nullopt;
    }
    // The buffer is cut back to the bytes actually written by update and final.
    out.value.resize(static_cast<std::size_t>(len + tail));
    return out;
}

std::optional<std::string> DhAesCipher::open(std::span<const std::uint8_t> parameters,
                                             std::span<const std::uint8_t> value) const {
    // Padded CBC ciphertext is a positive multiple of the 16-byte block, so any other length is
    // rejected before decrypting.
    if (!has_key_ || parameters.size() != 16 || value.empty() || value.size() % 16 != 0) return std::nullopt;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_.data(), parameters.data()) != 1) {
        return std::nullopt;
    }
    // Sized once up front so the plaintext never sits in a discarded reallocation.
    std::string plain(value.size() + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int len = 0;
    int tail = 0;
    if (EVP_DecryptUpdate(ctx.get(), out, &len, value.data(), static_cast<int>(value.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) != 1) {
        // Bad padding, including the result of a wrong key, fails in EVP_DecryptFinal_ex. The
        // partial plaintext is wiped before the string is freed.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    // The bytes past the real end are wiped first. Shrinking with resize then keeps the same
    // buffer, so the plaintext is not copied.
    OPENSSL_cleanse(plain.data() + len + tail, plain.size() - static_cast<std::size_t>(len + tail));
    plain.resize(static_cast<std::size_t>(len + tail));
    return plain;
}

}  // namespace corvax::secret_service
