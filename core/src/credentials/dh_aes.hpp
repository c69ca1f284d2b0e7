#pragma once
// The "dh-ietf1024-sha256-aes128-cbc-pkcs7" Secret Service transport: a Diffie-Hellman
// exchange in the 1024-bit MODP group of RFC 2409, an AES-128 key derived with
// HKDF-SHA256, and every secret sent as AES-128-CBC with PKCS#7 padding.

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvax::secret_service {

/// The bytes of a secret as it crosses the bus: the IV (the secret's "parameters") and the ciphertext.
struct SealedSecret {
    std::vector<std::uint8_t> parameters;
    std::vector<std::uint8_t> value;
};

/// One side of the key exchange; after `derive` it seals and opens secrets. The key is wiped when it dies.
class DhAesCipher {
  public:
    /// Length in bytes of the group's values on the wire.
    static constexpr std::size_t kPublicKeySize = 128;

    /// A fresh random private value; absent when the random source or the arithmetic fails.
    static std::optional<DhAesCipher> create();

    DhAesCipher(DhAesCipher&& other) noexcept;
    DhAesCipher& operator=(DhAesCipher&&) = delete;
    DhAesCipher(const DhAesCipher&) = delete;
    DhAesCipher& operator=(const DhAesCipher&) = delete;
    ~DhAesCipher();

    /// Our public value, 2^x mod p, big-endian and left-padded to 128 bytes.
    const std::array<std::uint8_t, kPublicKeySize>& public_key() const { return public_key_; }
    /// Derives the AES key from the peer's public value; false when that value is out of range.
    bool derive(std::span<const std::uint8_t> peer_public);
    /// Encrypts `plain` under a fresh random IV; absent on a cipher failure.
    std::optional<SealedSecret> seal(std::string_view plain) const;
    /// Decrypts a sealed secret into text; absent when the IV, length or padding is wrong.
    std::optional<std::string> open(std::span<const std::uint8_t> parameters,
                                    std::span<const std::uint8_t> value) const;

  private:
    DhAesCipher() = default;

    BIGNUM* private_ = nullptr;
    std::array<std::uint8_t, kPublicKeySize> public_key_{};
    std::array<std::uint8_t, 16> key_{};
    bool has_key_ = false;
};

}  // namespace corvax::secret_service
