#pragma once
// The version text of --version, the manual and the package.

namespace corvax::cli {

/// "<project version> (<commit>)", with "-dirty" after the commit when the checkout had
/// local changes, or the project version alone when not built from a git checkout;
/// written at build time by cmake/corvax_version.cmake.
const char* version_text();

}  // namespace corvax::cli
