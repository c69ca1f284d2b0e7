/*
 * Tests the order audit log. open creates missing parent directories owner-only (0700) and the
 * file owner-read/write (0600), then appends one compact JSON object per line. Reopening keeps the
 * earlier lines. A path that cannot be opened, or that is a symbolic link, gives an IO error
 * naming the path. default_audit_log_path uses XDG_STATE_HOME when it is absolute and otherwise
 * falls back to HOME/.local/state.
 */
#include "corvax/audit_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace corvax {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/corvax-audit-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ignored;
        // Restores owner rights first, so remove_all can get into the read-only directory a test
        // leaves behind.
        fs::permissions(path, fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Keeps only the permission bits, so the test can compare them with 0600 and 0700.
    return st.st_mode & 0777;
}

TEST(AuditLog, AppendsLinesToAPrivateFileInPrivateDirectories) {
    TempDir dir;
    const fs::path path = dir.path / "state" / "corvax" / "orders.jsonl";
    {
        auto log = AuditLog::open(path);
        ASSERT_TRUE(log) << log.error().display();
        ASSERT_TRUE(log->append({{"event", "intent"}, {"n", 1}}));
    }
    auto again = AuditLog::open(path);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->append({{"event", "outcome"}}));
    std::ifstream in(path);
    std::string a, b, rest;
    std::getline(in, a);
    std::getline(in, b);
    EXPECT_EQ(a, R"({"event":"intent","n":1})");
    EXPECT_EQ(b, R"({"event":"outcome"})");
    // Two opens wrote exactly two lines, so reopening appended rather than truncated.
    EXPECT_FALSE(std::getline(in, rest));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0700u);
}

TEST(AuditLog, RefusesWhatItCannotOpen) {
    TempDir dir;
    fs::create_directory(dir.path / "ro");
    fs::permissions(dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_symlink(dir.path / "elsewhere", dir.path / "link.jsonl");
    // Root is not stopped by directory permissions, so the refusal is only checked for other
    // users.
    if (::geteuid() != 0) {
        const auto denied = AuditLog::open(dir.path / "ro" / "corvax" / "orders.jsonl");
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().display(), "IO error: cannot open the audit log " +
                                                (dir.path / "ro/corvax/orders.jsonl").string() +
                                                ": Permission denied");
    }
    const auto link = AuditLog::open(dir.path / "link.jsonl");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().text(), "cannot open the audit log " + (dir.path / "link.jsonl").string() +
                                       ": Too many levels of symbolic links");
    // The link's target is not created, so open did not follow the link.
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere"));
}

TEST(AuditLog, DefaultPathFollowsXdgStateHome) {
    const char* old_state = std::getenv("XDG_STATE_HOME");
    // The environment is saved and restored, because setenv changes it for the whole test process.
    const std::string saved = old_state ? old_state : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_STATE_HOME", "/x/state", 1);
    EXPECT_EQ(default_audit_log_path().value(), fs::path("/x/state/corvax/orders.jsonl"));
    ::setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(default_audit_log_path().value(), fs::path("/home/u/.local/state/corvax/orders.jsonl"));
    ::setenv("HOME", home.c_str(), 1);
    if (old_state)
        ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace corvax
