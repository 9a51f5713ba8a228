#pragma once
// Speed limits of a download and of its sections, and the read-size rule of a section.
//
// A limit is a number of bytes per second; kNoSpeedLimit (all ones) means none. Limits are
// divided and compared as unsigned numbers, so "none" shared by three sections still gives each
// a share far above any real speed.
//
// A section reads in one-second windows: once it has read its share of the limit it sleeps out
// the rest of the second. The size of each read adapts to the section's speed: an eighth of the
// bytes of one second (or of the limit when the limit ended the window), at least 1 byte and at
// most kSectionReadBufferSize.

#include <cstddef>
#include <cstdint>

namespace torvik {

constexpr uint32_t kNoSpeedLimit = 0xFFFFFFFFu;

// The largest single read of a section thread (and the largest block it reads into; a read
// is also bounded by the room left in the section's current block, see OutputWriter.h).
constexpr size_t kSectionReadBufferSize = 256 * 1024;
// Milliseconds of one limiting window.
constexpr uint64_t kLimitWindowMs = 1000;

// The share of one of `sections` downloading sections; the limit itself when none downloads.
constexpr uint32_t ShareOfLimit(uint32_t limit, uint32_t sections) {
    return sections == 0 ? limit : limit / sections;
}

// The first read size of a new window of a section whose share is `limit`.
constexpr size_t FirstChunkSize(uint32_t limit) {
    const uint64_t eighth = limit / 8;
    if (eighth == 0)
        return 1;
    return eighth > kSectionReadBufferSize ? kSectionReadBufferSize : static_cast<size_t>(eighth);
}

struct WindowOutcome {
    uint64_t Speed = 0;   // the section's measured speed, bytes per second
    size_t NextChunk = 1; // read size for the next window
    uint64_t SleepMs = 0; // the rest of the second when the limit ended the window early
};

// Closes a window of `elapsedMs` in which `windowBytes` were read under `limit`.
constexpr WindowOutcome CloseLimitWindow(uint64_t windowBytes, uint64_t elapsedMs, uint32_t limit) {
    WindowOutcome out;
    out.Speed = elapsedMs > kLimitWindowMs
                    ? static_cast<uint64_t>(static_cast<double>(windowBytes) /
                                            (static_cast<double>(elapsedMs) * 0.001))
                    : windowBytes;
    uint64_t basis = out.Speed;
    if (elapsedMs < kLimitWindowMs) {
        // The share was used up early: read an eighth of it and sleep out the second.
        out.SleepMs = kLimitWindowMs - elapsedMs;
        basis = limit;
    }
    const uint64_t eighth = basis / 8;
    out.NextChunk = eighth == 0                       ? 1
                    : eighth > kSectionReadBufferSize ? kSectionReadBufferSize
                                                      : static_cast<size_t>(eighth);
    return out;
}

} // namespace torvik
