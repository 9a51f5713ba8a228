#pragma once
// The scratch folder of a fuzz target that goes through real files: one folder of its own for
// the whole run, removed at the end. Memory-backed (/dev/shm) when the system has it, since
// every input is written and synced.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace torvik::fuzz {

class ScratchFolder {
  public:
    // name goes into the folder's name ("history" gives /dev/shm/torvik-history-fuzz-XXXXXX).
    explicit ScratchFolder(const std::string& name) {
        std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                              "/torvik-" + name + "-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (path_ != "/tmp")
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder; /tmp itself when no folder of our own could be made.
    const std::string& Path() const { return path_; }

  private:
    std::string path_ = "/tmp";
};

} // namespace torvik::fuzz
