// The sections' pieces, the hand-off of kept connections from a section that ended to the
// next one, and the connections made ahead of the first splits (see RangePieces.h and
// IdleConnections.h). The sections' threads and the splits call in through a few hooks.

#include "common/TickTimer.h"
#include "engine/SectionedDownloader.h"
#include "net/InternetSession.h"
#include "net/ProtocolFile.h"
#include "net/Url.h"

#include <algorithm>

namespace torvik {

namespace {

// Below this a download is over before connections made ahead could help.
constexpr int64_t kConnectAheadMinSize = 4 * RangePieces::kMinPiece;
// The most connections made ahead, however many sections may run.
constexpr uint32_t kMostAhead = 15;
constexpr int kHttpOk = 200;

// The speed that sizes a section's next piece: its own, from the last window or the piece
// read since askedMs; a piece that took less than half its time (a fast link, or a speed not
// measured yet) makes the next one twice as long, so that a fast download needs few requests.
uint64_t PieceSpeed(uint64_t windowSpeed, int64_t pieceBytes, uint64_t askedMs, uint64_t now) {
    const uint64_t elapsed = now > askedMs ? now - askedMs : 0;
    if (pieceBytes <= 0)
        return windowSpeed;
    // A short piece's rate says little (a server may send the start of each answer at once):
    // it only doubles the next piece.
    const uint64_t bytes = static_cast<uint64_t>(pieceBytes);
    if (elapsed < RangePieces::kPieceMs / 2)
        return std::max<uint64_t>(windowSpeed, bytes * 2 * 1000 / RangePieces::kPieceMs);
    return std::max<uint64_t>(windowSpeed, bytes * 1000 / elapsed);
}

} // namespace

void SectionedDownloader::ConfigureHttp(ProtocolFile& file, const ConnectionParams& params) const {
    HttpFile& http = file.GetHttpFile();
    http.SetReferer(params.Referer);
    http.SetHttpVersion(params.UseHttp11 != 0);
    http.SetCookies(params.UseCookie != 0);
    http.SetCookieHeader(params.BrowserCookies);
    http.SetIfRange(Validator());
    // The first piece asks for a range from byte 0 as well: its answer names the size.
    http.SetRangeFromStart(maxSections_.load() > 1 && pieces_.Mode() == PieceMode::Pieces);
}

int64_t SectionedDownloader::OpenRangeEnd(int64_t position, int64_t sectionEnd) {
    // A lone connection is never split: it asks for all its bytes at once.
    if (maxSections_.load() <= 1)
        return sectionEnd;
    if (sectionEnd == kUnknownSize) {
        // The first connection of a fresh start knows no size yet: its first piece tells it.
        if (position == 0 && SectionCount() == 0 && pieces_.Mode() == PieceMode::Pieces)
            return RangePieces::kMinPiece;
        return kUnknownSize;
    }
    const int running = std::max(1, running_.load());
    const uint64_t speed = speedMeter_.Current() / static_cast<uint64_t>(running);
    return pieces_.RequestEnd(position, sectionEnd, speed);
}

void SectionedDownloader::NoteAnswer(ProtocolFile& file) {
    if (file.CurrentFile() != &file.GetHttpFile() || file.IsThroughProxy())
        return;
    HttpFile& http = file.GetHttpFile();
    roundTrip_.Add(http.LastExchangeMs());
    if (http.AnsweredWhole())
        pieces_.Coarsen(PieceMode::OpenEnded);
    else if (!http.KeepsConnection())
        pieces_.Coarsen(PieceMode::PerSection);
}

void SectionedDownloader::SetAskedEnd(Section& section, ProtocolFile* file) {
    const int64_t rangeEnd = file != nullptr && file->CurrentFile() == &file->GetHttpFile()
                                 ? file->GetHttpFile().RangeEnd()
                                 : kUnknownSize;
    const bool awaits = file == nullptr || file->AwaitsRequest();
    int64_t from = 0;
    int64_t asked = 0;
    (void)section.NoteAsked([&](int64_t end, int64_t position, int64_t) -> std::optional<int64_t> {
        from = position;
        asked = end;
        if (awaits)
            asked = position; // nothing asked yet: its thread asks
        else if (rangeEnd != kUnknownSize)
            asked = std::min(asked, rangeEnd);
        return asked;
    });
    Section::PieceBook& book = section.Pieces();
    book.From = from;
    book.AskedMs = TickTimer::NowMs();
    book.End = asked;
    book.AheadFrom = -1;
}

InternetResult SectionedDownloader::AskNextPiece(Section& section, int64_t from,
                                                 OpenDetail& detail) {
    ProtocolFile* file = FileOf(section);
    const ConnectionParams params = GetConnectionParams();
    const uint64_t now = TickTimer::NowMs();
    Section::PieceBook& book = section.Pieces();
    const uint64_t speed = book.AskedMs == 0
                               ? section.Speed()
                               : PieceSpeed(section.Speed(), from - book.From, book.AskedMs, now);
    book.From = from;
    book.AskedMs = now;

    const bool askedAhead = book.AheadFrom == from;
    book.AheadFrom = -1;
    if (file != nullptr && (askedAhead || file->CanCarryNextRequest())) {
        int64_t askedEnd = book.AheadEnd;
        if (!askedAhead)
            (void)section.NoteAsked([&](int64_t end, int64_t, int64_t) -> std::optional<int64_t> {
                askedEnd = pieces_.RequestEnd(from, end, speed);
                return askedEnd == kUnknownSize ? end : askedEnd;
            });
        book.End = askedEnd == kUnknownSize ? section.End() : askedEnd;
        ConfigureHttp(*file, params);
        file->GetHttpFile().SetRangeEnd(askedEnd);
        const InternetResult result = file->Request(params.Path, from);
        if (result == InternetResult::Ok) {
            NoteAnswer(*file);
            return result;
        }
        // The whole file for a piece: open ranges from now on, on a new connection.
        if (!PieceRefused(*file, result, from, section.End())) {
            if (file->CurrentFile() == &file->GetHttpFile()) {
                detail.HttpStatus = file->GetHttpFile().StatusCode();
                detail.RetryAfter = file->GetHttpFile().RetryAfter();
            }
            return result;
        }
    } else if (file != nullptr) {
        // The server ended the connection after the piece: one request per section.
        pieces_.Coarsen(PieceMode::PerSection);
    }
    DestroyFile(section);
    std::unique_ptr<ProtocolFile> fresh;
    const InternetResult result = OpenSection(from, fresh, &detail, section.End());
    if (result == InternetResult::Ok)
        InstallFile(section, std::move(fresh));
    return result;
}

bool SectionedDownloader::PieceRefusedByServer(Section& section, InternetResult result,
                                               const OpenDetail& detail) {
    // What still works there is the others: this connection was refused.
    section.SetState(SectionState::Connecting);
    return NotePushBack(result, detail);
}

void SectionedDownloader::AskAheadWhenDue(Section& section, int64_t fetched) {
    Section::PieceBook& book = section.Pieces();
    if (book.AheadFrom >= 0 || pieces_.Mode() != PieceMode::Pieces)
        return;
    const int64_t pieceEnd = book.End;
    // The section's own speed: of its last window, or of the present piece so far.
    const uint64_t now = TickTimer::NowMs();
    // Most of the present piece read in less than half its time: the next one is twice as long.
    const bool quick = now < book.AskedMs + RangePieces::kPieceMs / 2;
    const uint64_t speed = PieceSpeed(
        section.Speed(), quick ? pieceEnd - book.From : fetched - book.From, book.AskedMs, now);
    // Two round trips ahead of the end at the known speed; half a piece ahead while a new
    // connection's speed still climbs (the measured one then lags behind).
    const auto due = std::max(static_cast<int64_t>(speed * 2 * roundTrip_.Ms() / 1000) + (64 << 10),
                              (pieceEnd - book.From) / 2);
    if (pieceEnd <= fetched || pieceEnd - fetched > due)
        return;
    ProtocolFile* file = FileOf(section);
    if (file == nullptr || file->CurrentFile() != &file->GetHttpFile())
        return;
    int64_t nextEnd = kUnknownSize;
    const bool noted =
        section.NoteAsked([&](int64_t end, int64_t, int64_t asked) -> std::optional<int64_t> {
            if (end == kUnknownSize || pieceEnd >= end || asked != pieceEnd)
                return std::nullopt;
            nextEnd = pieces_.RequestEnd(pieceEnd, end, speed);
            return nextEnd == kUnknownSize ? end : nextEnd;
        });
    if (!noted)
        return;
    const ConnectionParams params = GetConnectionParams();
    ConfigureHttp(*file, params);
    file->GetHttpFile().SetRangeEnd(nextEnd);
    // When it cannot go ahead, the next piece is asked for when this one has ended.
    if (file->AskAhead(params.Path, pieceEnd) == InternetResult::Ok) {
        book.AheadFrom = pieceEnd;
        book.AheadEnd = nextEnd;
    }
}

InternetResult SectionedDownloader::NextPieceOrFailure(Section& section, int64_t fetched) {
    if (section.Pieces().End != fetched || fetched >= section.End())
        return InternetResult::GeneralFailure; // the server ended the data too early
    OpenDetail detail;
    const InternetResult result = AskNextPiece(section, fetched, detail);
    // Refused: the reconnect waits the time the server named.
    if (result != InternetResult::Ok)
        (void)PieceRefusedByServer(section, result, detail);
    return result;
}

bool SectionedDownloader::HandOffConnection(Section& section) {
    if (stop_.load() || LargestRemainder() < 2 * static_cast<int64_t>(sectionMinSize_.load()))
        return false;
    std::unique_ptr<ProtocolFile> kept;
    {
        std::lock_guard lock(filesMutex_);
        if (!section.File() || !section.File()->CanCarryNextRequest())
            return false;
        kept = std::move(section.File());
    }
    KeepIdle(std::move(kept));
    return true;
}

std::unique_ptr<ProtocolFile> SectionedDownloader::TakeIdleConnection() {
    if (stop_.load())
        return nullptr;
    return idle_.Take();
}

void SectionedDownloader::KeepIdle(std::unique_ptr<ProtocolFile> file) {
    idle_.Put(std::move(file));
    // A stop or the end of the last section may have emptied the slot meanwhile.
    if (stop_.load() || running_.load() == 0)
        idle_.Clear();
}

bool SectionedDownloader::PlanSplit(Section& target, int64_t from, int64_t end,
                                    int64_t& splitPoint) {
    uint64_t speed = target.Speed();
    if (speed == 0)
        speed = speedMeter_.Current() / static_cast<uint64_t>(std::max(1, running_.load()));
    // A piece is about a second of data: what it asked for stays whole. A piece far longer
    // than the section reads in that time (the smallest piece of a slow one) is cut like a
    // request to the section's end: little of it is on its way yet.
    const int64_t asked = target.Asked();
    const auto twoSeconds = static_cast<int64_t>(speed * 2 * RangePieces::kPieceMs / 1000);
    if (asked != kUnknownSize && asked > splitPoint && asked - from <= twoSeconds)
        splitPoint = asked;
    if (end - splitPoint < static_cast<int64_t>(sectionMinSize_.load()))
        return false;
    return RemainderWorthSplitting(end - from, speed, roundTrip_.Ms());
}

bool SectionedDownloader::PieceRefused(ProtocolFile& file, InternetResult result, int64_t position,
                                       int64_t sectionEnd) {
    // Only a piece short of the section's end: the whole file for the section's own range is
    // a server that cannot resume at all.
    const int64_t asked = file.GetHttpFile().RangeEnd();
    if (result != InternetResult::NoResume || position == 0 ||
        file.CurrentFile() != &file.GetHttpFile() || file.GetHttpFile().StatusCode() != kHttpOk ||
        asked == kUnknownSize || asked == sectionEnd || pieces_.Mode() == PieceMode::OpenEnded)
        return false;
    pieces_.Coarsen(PieceMode::OpenEnded);
    return true;
}

void SectionedDownloader::BeginConnectAhead() {
    const ConnectionParams params = GetConnectionParams();
    InternetSession* session = session_.load();
    const bool http = params.Protocol == static_cast<uint32_t>(Protocol::Http) ||
                      params.Protocol == static_cast<uint32_t>(Protocol::Https);
    if (session == nullptr || !http || stop_.load() || ascii_.load() || !resumable_.load() ||
        pieces_.Mode() != PieceMode::Pieces || fileSize_.load() < kConnectAheadMinSize)
        return;
    const uint32_t sections = std::min(maxSections_.load(), session->MaxConnectionsPerServer());
    const int64_t splits = fileSize_.load() / std::max<int64_t>(1, 2 * sectionMinSize_.load());
    const auto count = static_cast<uint32_t>(
        std::min<int64_t>({static_cast<int64_t>(sections) - 1, kMostAhead, splits}));
    ahead_.Join(); // a batch of an earlier start has ended by now
    for (uint32_t i = 0; i < count; ++i) {
        {
            std::lock_guard lock(idleMutex_);
            ++busy_;
        }
        if (!ahead_.Launch([this, session] { ConnectOneAhead(session); })) {
            std::lock_guard lock(idleMutex_);
            --busy_;
            idleCv_.notify_all();
            break;
        }
    }
}

void SectionedDownloader::ConnectOneAhead(InternetSession* session) {
    const ConnectionParams params = GetConnectionParams();
    auto file = std::make_unique<ProtocolFile>(session);
    file->GetFtpConnection().SetPassive(params.PassiveMode != 0);
    {
        std::lock_guard lock(filesMutex_);
        opening_.push_back(file.get());
        if (stop_.load())
            file->Abort();
    }
    const InternetResult result = file->ConnectAhead(
        static_cast<InternetScheme>(SchemeFromProtocol(params.Protocol)), params.HostName,
        params.UserName, params.UserPassword, static_cast<uint16_t>(params.Port));
    {
        std::lock_guard lock(filesMutex_);
        opening_.erase(std::remove(opening_.begin(), opening_.end(), file.get()), opening_.end());
    }
    if (result == InternetResult::Ok)
        KeepIdle(std::move(file));
    file.reset();
    std::lock_guard lock(idleMutex_);
    --busy_;
    idleCv_.notify_all();
}

} // namespace torvik
