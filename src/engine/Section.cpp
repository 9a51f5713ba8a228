/*
 * Keeps the range of one section in order while its own thread, the output writer and splitting
 * threads work on it. Bytes that were read are claimed through ClaimRead, the writer then advances
 * the position up to the claim, and a cut lowers the end no further than the claim. Range changes
 * hold rangeMutex_, and CheckRange tests the order after those that could break it. Restarts and
 * shrinking move position and claim back together, so neither passes the other.
 */
#include "engine/Section.h"

#include "common/Check.h"
#include "net/ProtocolFile.h"

#include <algorithm>

namespace torvik {

// Claim, reached and asked all begin at the recorded position, since nothing beyond it is known to
// be on disk.
Section::Section(const SectionRecord& record)
    : index_(record.Index), start_(record.Start), end_(record.End), position_(record.Position),
      claim_(record.Position), speed_(record.Speed), state_(static_cast<uint32_t>(record.State)),
      result_(record.Result), limit_(record.Limit), reached_(record.Position),
      asked_(record.Position) {}

Section::~Section() {
    if (thread_.Joinable())
        thread_.Join();
}

// The fields are loaded one by one without the lock, so a copy taken during a change can mix old
// and new numbers; RemainderNow gives a matching pair.
SectionRecord Section::Snapshot() const {
    SectionRecord r;
    r.Start = start_.load();
    r.End = end_.load();
    r.Position = position_.load();
    r.Speed = speed_.load();
    r.State = static_cast<SectionState>(state_.load());
    r.Result = result_.load();
    r.Limit = limit_.load();
    r.Index = index_;
    return r;
}

void Section::CheckRange() const {
    // The writer may advance the position during these checks without taking the lock. They still
    // hold, because it goes no further than the claim, which stands still under the lock.
    const int64_t end = end_.load();
    const int64_t claim = claim_.load();
    TORVIK_CHECK(start_.load() <= position_.load(), "a section starts after its position");
    TORVIK_CHECK(position_.load() <= claim, "a section claims less than it has written");
    TORVIK_CHECK(end == kUnknownSize || claim <= end, "a section claims bytes beyond its end");
}

Section::Remainder Section::RemainderNow() const {
    std::lock_guard range(rangeMutex_);
    return {claim_.load(), end_.load()};
}

void Section::ClaimFromPosition() {
    std::lock_guard range(rangeMutex_);
    claim_.store(position_.load());
    CheckRange();
}

size_t Section::ClaimRead(int64_t from, size_t length) {
    // Clip to the end a split may have moved, and tell splitters how far the data goes.
    std::lock_guard range(rangeMutex_);
    const int64_t end = end_.load();
    // With end 1000, 200 bytes read at 900 are clipped to 100 and the claim becomes 1000. from
    // must not lie beyond the end, or the claim would pass it.
    if (end != kUnknownSize)
        length = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(length), std::max<int64_t>(0, end - from)));
    claim_.store(from + static_cast<int64_t>(length));
    CheckRange();
    return length;
}

void Section::EndAt(int64_t fetched) {
    std::lock_guard range(rangeMutex_);
    end_.store(fetched);
    claim_.store(fetched);
    CheckRange();
}

void Section::ExtendEnd(int64_t bytes) {
    std::lock_guard range(rangeMutex_);
    const int64_t end = end_.load();
    if (end != kUnknownSize)
        end_.store(end + bytes);
}

int64_t Section::MarkFinished() {
    std::lock_guard range(rangeMutex_);
    const int64_t end = end_.load();
    TORVIK_CHECK(end != kUnknownSize, "a section without an end cannot be finished");
    // The position is set, not compared, so the caller must know that every byte was written.
    position_.store(end);
    claim_.store(end);
    CheckRange();
    return end;
}

void Section::RestartAt(int64_t position) {
    std::lock_guard range(rangeMutex_);
    position_.store(position);
    claim_.store(position);
    if (start_.load() > position)
        start_.store(position);
    CheckRange();
}

void Section::RestartWhole(int64_t end) {
    std::lock_guard range(rangeMutex_);
    position_.store(0);
    claim_.store(0);
    start_.store(0);
    end_.store(end);
    CheckRange();
}

int64_t Section::CutAt(int64_t splitPoint) {
    std::lock_guard range(rangeMutex_);
    const int64_t oldEnd = end_.load();
    const int64_t claim = claim_.load();
    if (oldEnd == kUnknownSize || claim >= oldEnd)
        return kUnknownSize;
    // Bytes the section read past the split point are fetched again by the new one.
    end_.store(std::max(splitPoint, claim));
    CheckRange();
    return oldEnd;
}

int64_t Section::CutBeyondAsked(int64_t& splitPoint, int64_t minSize) {
    std::lock_guard range(rangeMutex_);
    const int64_t oldEnd = end_.load();
    const int64_t claim = claim_.load();
    if (oldEnd == kUnknownSize || claim >= oldEnd)
        return kUnknownSize;
    const int64_t asked = asked_.load();
    // With asked 700, a split at 500 of a section ending at 1000 moves to 700 and leaves 300. If
    // minSize is 400 the cut is refused, yet the caller's splitPoint stays changed.
    if (asked != kUnknownSize && asked > splitPoint)
        splitPoint = asked;
    if (oldEnd - splitPoint < minSize)
        return kUnknownSize;
    end_.store(std::max(splitPoint, claim));
    CheckRange();
    return oldEnd;
}

bool Section::ShrinkTo(int64_t size) {
    std::lock_guard range(rangeMutex_);
    const int64_t end = end_.load();
    if (end == kUnknownSize || end <= size)
        return false;
    end_.store(size);
    if (start_.load() > size)
        start_.store(size);
    if (position_.load() >= size) {
        position_.store(size);
        claim_.store(size);
        SetState(SectionState::Done);
    } else if (claim_.load() > size) {
        claim_.store(size);
    }
    CheckRange();
    return true;
}

bool Section::MoveEnd(int64_t oldEnd, int64_t newEnd) {
    std::lock_guard range(rangeMutex_);
    // Comparing under the lock turns away a caller whose oldEnd was overtaken by a split.
    if (end_.load() != oldEnd)
        return false;
    end_.store(newEnd);
    // The section whose end moved has bytes to fetch again; it must not stay done.
    if (State() == SectionState::Done)
        SetState(SectionState::Stopped);
    CheckRange();
    return true;
}

bool Section::KeepWithin(int64_t length) {
    std::lock_guard range(rangeMutex_);
    if (position_.load() <= length)
        return false;
    // A section starting at 700 goes back to 700, not 500, when the file was cut at 500.
    const int64_t again = std::max(start_.load(), length);
    position_.store(again);
    claim_.store(again);
    if (State() == SectionState::Done)
        SetState(SectionState::Stopped);
    CheckRange();
    return true;
}

bool Section::NoteReached(int64_t fetched) {
    // Bytes fetched again after a reconnect are no progress and leave the attempt count standing.
    if (fetched <= reached_.load())
        return false;
    reached_.store(fetched);
    attemptsUsed_.store(0);
    return true;
}

} // namespace torvik
