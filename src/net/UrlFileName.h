#pragma once
// File names taken from URLs and from other outside sources (FTP listings, page links).
//
// FileNameFromPath applies the program's rule for the file name of a URL path. A name from
// outside the program never becomes a path by itself: SafePathComponent turns it into exactly
// one harmless component of a local path (no separators, no "." or "..", no control bytes).

#include <cstddef>
#include <string>
#include <string_view>

namespace torvik {

// The file name of a URL path: the text after the last "/" or "\" that lies before the first
// "?", "=" or "#". An empty path gives the empty name (true). Fails (false, out cleared) when
// the path begins with "?", "=" or "#", when no separator lies before them, when the separator
// is the path's last character, or when the path length less the separator's position exceeds
// capacity. The name keeps any percent escapes of the path (decode with PercentDecode).
[[nodiscard]] bool FileNameFromPath(std::string_view path, std::string& out,
                                    size_t capacity = 10000);

// The longest component SafePathComponent gives, in bytes (the usual file-system limit).
constexpr size_t kMaxPathComponentBytes = 255;

// One safe path component made of an outside name: "/", "\", NUL and other control bytes
// become "_"; leading and trailing blanks are dropped; a result that is empty, "." or ".."
// becomes fallback (itself made safe; "_" when that is unusable too). Names longer than
// kMaxPathComponentBytes are cut at a UTF-8 character boundary, keeping a short extension.
std::string SafePathComponent(std::string_view name, std::string_view fallback = "download");

} // namespace torvik
