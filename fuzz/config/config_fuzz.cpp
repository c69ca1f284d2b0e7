// Fuzz target: one configuration file through Config::load, from reading the file to
// the credential migration (the keyring is absent, so no file is ever rewritten), then
// the rewritten text the migration would write must read back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corvax/config.hpp"

#ifdef CORVAX_FUZZING
// The real fuzzer links only the configuration sources: no diagnostics, and a credential
// store that cannot be reached, as on a machine without a keyring.
#include "corvax/credentials.hpp"
#include "corvax/debug.hpp"
namespace corvax {
void write_stderr(std::string_view /*line*/) {}
void log_always(std::string_view /*message*/) {}
bool debug_enabled() {
    return false;
}
StoreResult<CredentialEntry> get_entry(std::string_view name) {
    return CredentialEntry(std::string(name));
}
StoreResult<void> CredentialEntry::set_secret(std::string_view /*secret*/) const {
    return std::unexpected(StoreError(StoreError::Kind::NoStorageAccess, "no keyring"));
}
}  // namespace corvax
#endif

namespace {

// The input lives in one anonymous in-memory file, loaded by its /proc path.
struct InputFile {
    int fd = -1;
    std::string path;
    InputFile() {
        fd = ::memfd_create("corvax-fuzz-config", MFD_CLOEXEC);
        if (fd < 0) std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
        // The replay build links the real credential store: point it at a bus that does not exist.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvax-fuzz-bus", 1);
    }
    void fill(const std::uint8_t* data, std::size_t size) const {
        if (::ftruncate(fd, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const InputFile input;
    input.fill(data, size);
    auto config = corvax::Config::load(input.path);
    if (!config) return 0;
    // What a migration would write must load again.
    auto again = corvax::parse_config(corvax::config_to_toml(*config), "rewritten");
    if (!again) std::abort();
    return 0;
}
