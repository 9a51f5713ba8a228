#pragma once
// The byte pattern of generated test resources, shared by the HTTP and the FTP test servers
// (defined with the FTP server), so a file of many GiB needs no memory and a test can check any
// byte range it received: byte i = PatternByte(i). Any offset error changes the bytes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvik::test {

uint8_t PatternByte(uint64_t offset);
// Writes bytes offset .. offset+size-1 of the pattern.
void FillPattern(uint64_t offset, char* out, size_t size);
// True when data equals the pattern from offset on.
bool MatchesPattern(uint64_t offset, const char* data, size_t size);

// Bytes offset .. offset+size-1 of the pattern as a string.
inline std::string PatternBytes(uint64_t offset, size_t size) {
    std::string bytes(size, '\0');
    FillPattern(offset, bytes.data(), size);
    return bytes;
}

} // namespace torvik::test
