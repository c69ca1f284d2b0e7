#include <openssl/crypto.h>

#include "corvax/credentials.hpp"

namespace corvax {

void wipe(std::string& text) {
    // Growing to the capacity never reallocates, and makes every byte that may
    // still hold secret data (also beyond the old size) part of the wiped range.
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// A moved-from short string keeps its characters in its inline buffer, so every source
// of a move is wiped as well.
Secret::Secret(std::string value) : value_(std::move(value)) {
    wipe(value);
}

Secret::Secret(Secret&& other) noexcept : value_(std::move(other.value_)) {
    wipe(other.value_);
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe(value_);
        value_ = std::move(other.value_);
        wipe(other.value_);
    }
    return *this;
}

Secret::~Secret() {
    wipe(value_);
}

std::string Secret::take() {
    std::string out = std::move(value_);
    wipe(value_);
    return out;
}

Credentials::Credentials(std::string user, std::string pass)
    : username(std::move(user)), password(std::move(pass)) {
    wipe(user);
    wipe(pass);
}

Credentials::Credentials(Credentials&& other) noexcept
    : username(std::move(other.username)), password(std::move(other.password)) {
    wipe(other.username);
    wipe(other.password);
}

Credentials& Credentials::operator=(Credentials&& other) noexcept {
    if (this != &other) {
        wipe(username);
        wipe(password);
        username = std::move(other.username);
        password = std::move(other.password);
        wipe(other.username);
        wipe(other.password);
    }
    return *this;
}

Credentials::~Credentials() {
    wipe(username);
    wipe(password);
}

}  // namespace corvax
