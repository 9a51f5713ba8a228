#pragma once
// A folder on a small file system of its own: a tmpfs mounted in a private user and mount
// namespace by a holder process, reached from the test through the holder's root
// (/proc/PID/root/...), so that no privilege is needed and nothing outside changes. Filled up
// to the last byte, it gives every write ENOSPC; freeing the filler gives the room back.

#include "support/ChildProcess.h"
#include "support/FillFileSystem.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace torvik::test {

class FullDisk {
  public:
    // mountPoint: an empty folder; work: a folder for the holder's own files.
    FullDisk(const std::string& mountPoint, const std::string& work, const std::string& size)
        : mountPoint_(mountPoint) {
        ChildLaunch launch;
        launch.Program = "/usr/bin/unshare";
        const std::string ready = work + "/tmpfs.ready";
        launch.Args = {"--user",
                       "--map-root-user",
                       "--mount",
                       "/bin/sh",
                       "-c",
                       "mount -t tmpfs -o size=\"$2\" tmpfs \"$0\" && : > \"$1\" && exec sleep 600",
                       mountPoint,
                       ready,
                       size};
        launch.ErrorPath = work + "/tmpfs.log";
        if (!holder_.Start(launch))
            return;
        ready_ = WaitUntil([&] { return ::access(ready.c_str(), F_OK) == 0 || holder_.Wait(0); },
                           30000) &&
                 ::access(ready.c_str(), F_OK) == 0;
        // The test must reach the mount through the holder's root.
        ready_ = ready_ && ::access(Path().c_str(), W_OK) == 0;
    }

    bool IsReady() const { return ready_; }
    // The folder as this process sees it.
    std::string Path(const std::string& name = {}) const {
        return "/proc/" + std::to_string(holder_.Pid()) + "/root" + mountPoint_ +
               (name.empty() ? "" : "/" + name);
    }
    // Fills the file system, then frees `room` bytes again.
    bool FillLeaving(size_t room) { return FillFileSystemLeaving(Path("filler"), room); }
    void Free() { ::unlink(Path("filler").c_str()); }

    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

  private:
    std::string mountPoint_;
    ChildProcess holder_;
    bool ready_ = false;
};

} // namespace torvik::test
