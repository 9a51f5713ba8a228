// Feeds arbitrary bytes as the settings file to the settings store and reads every kind of
// typed setting from it: integers, texts, the binary records (traffic modes, the last update
// check, window placements) and the passwords. No value may crash a getter or come back
// outside the shape its reader promises (a record of the wrong length reads as missing).

#include "app/SettingsStore.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A folder of its own for the whole run, removed at the end.
struct Scratch {
    Scratch() {
        std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                              "/torvik-settings-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path = "/tmp";
};

const std::string& ScratchFolder() {
    // Memory-backed when the system has it: every input is written and synced.
    static const Scratch scratch;
    return scratch.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = ScratchFolder() + "/settings";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    torvik::SettingsStore settings(path);
    (void)settings.MaxSections();
    (void)settings.UpdateAuto();
    (void)settings.UpdateUrl();
    (void)settings.UpdatePublicKey();
    (void)settings.UpdateFile();
    (void)settings.Language();
    (void)settings.StartMinimized();
    (void)settings.CloseAsMinimize();
    if (const auto modes = settings.TrafficModes(); modes && modes->size() != torvik::kTrafficModeWordCount)
        std::abort();
    (void)settings.LastCheck();
    ::unlink((path + ".damaged").c_str());
    return 0;
}
