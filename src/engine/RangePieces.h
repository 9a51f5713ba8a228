#pragma once
// RangePieces: how the sections of a download ask an HTTP server for their bytes.
//
// A section reads its range in pieces: one bounded range request after another on its kept
// connection, each about a second of data at the section's speed and at least kMinPiece. A
// split then only shortens the pieces still to be asked for: nothing the server has sent is
// thrown away and no connection is closed. A server that cannot serve pieces moves the
// download to a coarser way for good: one that closes the connection after each answer gets
// one request per section (to the section's end); one that answers a bounded range with the
// whole file gets open ranges ("bytes=N-"), as far as it serves ranges at all.
//
// Thread contract: any thread.

#include <atomic>
#include <cstdint>

namespace torvik {

enum class PieceMode : uint32_t {
    Pieces = 0,     // bounded requests of about a second each
    PerSection = 1, // one request to the section's end
    OpenEnded = 2,  // one request to the file's end
};

class RangePieces {
  public:
    static constexpr int64_t kMinPiece = 1 << 20;
    static constexpr uint64_t kPieceMs = 1000;

    PieceMode Mode() const { return static_cast<PieceMode>(mode_.load()); }
    // Moves to mode when it is coarser than the present one; never back.
    void Coarsen(PieceMode mode);
    // A fresh start of the download asks for pieces again.
    void Reset() { mode_.store(static_cast<uint32_t>(PieceMode::Pieces)); }

    // The end (exclusive) of the next request from `from` of a section that ends at `end` and
    // reads speed bytes per second (0: not known yet); kUnknownSize (-1) asks for the rest of
    // the file. A piece that would leave less than half a piece behind takes that rest too.
    int64_t RequestEnd(int64_t from, int64_t end, uint64_t speed) const;

  private:
    std::atomic<uint32_t> mode_{static_cast<uint32_t>(PieceMode::Pieces)};
};

// Whether splitting off part of a remainder of `remainder` bytes, which its section reads at
// speed bytes per second, can bring it in sooner: not when the section would finish it in
// less than two round trips (the new connection's request alone costs one). Unknown speed or
// round trip (0): yes.
bool RemainderWorthSplitting(int64_t remainder, uint64_t speed, uint64_t roundTripMs);

// RoundTripEstimate: the time from a request to its answer's head, smoothed over the
// connections of a download (a quarter of each new sample). 0 until the first sample.
class RoundTripEstimate {
  public:
    void Add(uint64_t milliseconds);
    uint64_t Ms() const { return ms_.load(); }
    void Reset() { ms_.store(0); }

  private:
    std::atomic<uint64_t> ms_{0};
};

} // namespace torvik
