#pragma once
// SHA-256 digests for checking downloaded files: of a file on disk, and of the start of the test
// servers' byte pattern (TestPattern.h), both as lower-case hex, so that a test compares a whole
// download of many MiB in one line.

#include <cstdint>
#include <string>

namespace torvik::test {

// "" when the file cannot be opened.
std::string Sha256OfFile(const std::string& path);
// Of the first size bytes of the pattern.
std::string Sha256OfPattern(uint64_t size);

} // namespace torvik::test
