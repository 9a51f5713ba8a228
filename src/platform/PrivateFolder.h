#pragma once
// Folders that hold the user's private state (settings, keys): created with mode 0700, parents
// included, and tightened to 0700 when the leaf already exists with wider rights.

#include <string>

namespace torvik {

// True when path is a folder afterwards. Sets errno on failure.
[[nodiscard]] bool EnsurePrivateFolder(const std::string& path);

// "/a/b/c" -> "/a/b"; "c" -> "."; "/c" -> "/".
std::string ParentFolder(const std::string& path);

} // namespace torvik
