/*
 * Works out how far a section's next request reaches, whether a split pays, and how long a round
 * trip takes. The shared values are single atomics, so updates need no lock.
 */
#include "engine/RangePieces.h"

#include "engine/Section.h"

#include <algorithm>

namespace torvik {

void RangePieces::Coarsen(PieceMode mode) {
    const auto wanted = static_cast<uint32_t>(mode);
    uint32_t present = mode_.load();
    // A failed exchange reloads present, so a coarser mode set meanwhile by another thread ends
    // the loop.
    while (present < wanted && !mode_.compare_exchange_weak(present, wanted)) {
    }
}

int64_t RangePieces::RequestEnd(int64_t from, int64_t end, uint64_t speed) const {
    const PieceMode mode = Mode();
    if (end == kUnknownSize || mode == PieceMode::OpenEnded)
        return kUnknownSize;
    if (mode == PieceMode::PerSection || from >= end)
        return end;
    const int64_t perPiece = static_cast<int64_t>(speed * kPieceMs / 1000);
    const int64_t piece = std::max(kMinPiece, perPiece);
    // At 4,000,000 bytes per second, 6,000,000 left go in one request; one byte more and only
    // 4,000,000 are asked for.
    if (end - from <= piece + piece / 2)
        return end;
    return from + piece;
}

bool RemainderWorthSplitting(int64_t remainder, uint64_t speed, uint64_t roundTripMs) {
    if (speed == 0 || roundTripMs == 0)
        return true;
    return static_cast<uint64_t>(std::max<int64_t>(0, remainder)) * 1000 >= 2 * roundTripMs * speed;
}

void RoundTripEstimate::Add(uint64_t milliseconds) {
    // A request answered at once still took its round trip: count at least a millisecond.
    milliseconds = std::max<uint64_t>(1, milliseconds);
    uint64_t present = ms_.load();
    uint64_t next = 0;
    do {
        // 100 followed by a sample of 200 gives 125.
        next = present == 0 ? milliseconds : (present * 3 + milliseconds) / 4;
    } while (!ms_.compare_exchange_weak(present, next));
}

} // namespace torvik
