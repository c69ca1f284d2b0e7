#include "config_migration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "corvax/credentials.hpp"
#include "corvax/debug.hpp"
#include "corvax/peer_text.hpp"

namespace corvax {
namespace {

namespace fs = std::filesystem;

// Wipes the taken-out credentials on every way out of the migration.
struct WipeOnExit {
    std::optional<std::string>& a;
    std::optional<std::string>& b;
    ~WipeOnExit() {
        if (a) wipe(*a);
        if (b) wipe(*b);
    }
};

// Moves a credential out of the configuration, wiping the text left behind there.
std::optional<std::string> take_out(std::optional<std::string>& field) {
    std::optional<std::string> out;
    if (field) {
        out = std::move(*field);
        wipe(*field);
        field.reset();
    }
    return out;
}

bool store(std::string_view name, std::string_view secret) {
    auto entry = get_entry(name);
    return entry && entry->set_secret(secret).has_value();
}

// Replaces `path` with `text` so that a crash or a full disk leaves either the old or the
// new file, never a truncated one: a temporary file in the same directory, flushed to disk,
// then renamed over the original. The new file keeps the original's owner, group and
// permission bits, so a run as root does not lock the owner out of their own file; when
// that cannot be done nothing is replaced. A symlink is followed and its target replaced.
bool replace_file(const fs::path& path, std::string_view text) {
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        target = fs::weakly_canonical(path, ec);
        if (ec) return false;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The owner first: changing it may clear mode bits that fchmod then sets.
    const bool same_owner = st.st_uid == ::geteuid() && st.st_gid == ::getegid();
    const bool owned = same_owner || ::fchown(fd, st.st_uid, st.st_gid) == 0;
    const bool written =
        owned && ::fchmod(fd, st.st_mode & 07777) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Makes the rename itself durable; the new content is already in place either way.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Rewrites the loaded file, and only that one, without the credentials now in the store.
bool rewrite_config(const Config& config, const std::string& loaded_path) {
    if (loaded_path.empty()) return false;
    std::string text;
    try {
        text = config_to_toml(config);
    } catch (const std::exception&) {
        return false;
    }
    return replace_file(fs::path(loaded_path), text);
}

}  // namespace

void migrate_credentials(Config& config, const std::string& loaded_path) {
    std::optional<std::string> username = take_out(config.broker.username);
    std::optional<std::string> password = take_out(config.broker.password);
    WipeOnExit wipe_on_exit{username, password};
    if (!username || !password || username->empty() || password->empty()) return;

    // A user name stored before a failing password store stays stored; the file keeps
    // both and the next start tries again.
    if (!store("username", *username) || !store("password", *password)) return;
    if (!rewrite_config(config, loaded_path)) {
        write_stderr(
            fmt::format("Warning: could not rewrite {} without its credentials; they are now in the "
                        "keyring, and the plain-text username and password stay in that file\n",
                        peer_text(loaded_path)));
    }
}

}  // namespace corvax
