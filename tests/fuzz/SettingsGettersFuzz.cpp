// Feeds arbitrary bytes as the settings file to the settings store and reads every kind of
// typed setting from it: integers, texts, the binary records (traffic modes, the last update
// check, window placements) and the passwords. No value may crash a getter or come back
// outside the shape its reader promises (a record of the wrong length reads as missing).

#include "app/SettingsStore.h"
#include "driver/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const std::string& ScratchFolder() {
    static const torvik::fuzz::ScratchFolder scratch("settings");
    return scratch.Path();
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
    if (const auto modes = settings.TrafficModes();
        modes && modes->size() != torvik::kTrafficModeWordCount)
        std::abort();
    (void)settings.LastCheck();
    ::unlink((path + ".damaged").c_str());
    return 0;
}
