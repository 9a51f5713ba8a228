#pragma once
// Whole-file reads and writes for the program's state files. A write goes to a temporary file in
// the same folder, is flushed to disk and renamed over the old file, so an interrupted or failed
// save always leaves the previous file intact.

#include <cstdint>
#include <string>
#include <string_view>

namespace torvik {

struct FileWriteResult {
    bool Ok = false;
    int ErrorNumber = 0; // errno of the failed step
};

// Creates the file with mode 0666 less the umask (or the given mode, e.g. 0600 for secrets).
[[nodiscard]] FileWriteResult WriteFileAtomically(const std::string& path, std::string_view data,
                                                  unsigned mode = 0666);

struct FileReadResult {
    bool Exists = false;   // false: no such file (ENOENT)
    bool Ok = false;       // read completely
    bool TooLarge = false; // larger than the limit: nothing read
    int ErrorNumber = 0;
    std::string Data;
};

[[nodiscard]] FileReadResult ReadWholeFile(const std::string& path,
                                           uint64_t maxBytes = 256ull * 1024 * 1024);

// Copies a damaged state file to "<path>.damaged" (replacing an older copy) before the first
// save overwrites it. True when the copy exists afterwards.
bool KeepDamagedCopy(const std::string& path);

} // namespace torvik
