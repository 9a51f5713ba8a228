/*
 * Implements the shared list entry: its counted references, its locked text fields and its bounded
 * log. An EntryRef adds to the count inside the entry, and the one whose release brings it to zero
 * deletes the entry. Readers get copies made under the lock, so nothing they hold changes when
 * another thread writes.
 */
#include "manager/DownloadEntry.h"

#include "manager/GroupList.h"

#include <algorithm>

namespace torvik {

namespace {

// Background colour (0x00BBGGRR) and picture of each log line type, by type number.
constexpr LogStyle kLogStyles[] = {
    {0x0064F0F0u, 0}, // beginning of a step
    {0x0096E696u, 2}, // success
    {0x00B4B4FAu, 3}, // error
    {0x00E6C896u, 1}, // done
    {0x0064C8FAu, 5}, // the local file, connection limits
};

} // namespace

std::optional<LogStyle> LogStyleFor(uint32_t logType) {
    // The type is used directly as the table index, so the order of the rows matters; types 0 to 4
    // have a style.
    if (logType >= std::size(kLogStyles))
        return std::nullopt;
    return kLogStyles[logType];
}

std::string CutLogLine(std::string_view text) {
    return CutToCapacity(text, kMaxLogLineBytes + 1);
}

EntryRef::EntryRef(DownloadEntry* entry) : entry_(entry) {
    if (entry_)
        entry_->references_.Add();
}

EntryRef& EntryRef::operator=(const EntryRef& other) {
    if (this != &other) {
        // The copy adds its holder before the move drops the old one, so the new entry stays alive
        // even if releasing the old one destroys it.
        EntryRef copy(other);
        *this = std::move(copy);
    }
    return *this;
}

EntryRef& EntryRef::operator=(EntryRef&& other) noexcept {
    // Without this test a self-move would reset entry_ before reading it and lose the reference.
    if (this != &other) {
        Reset();
        entry_ = other.entry_;
        other.entry_ = nullptr;
    }
    return *this;
}

void EntryRef::Reset() {
    DownloadEntry* entry = entry_;
    // Cleared before the release, so a repeated Reset, such as the destructor's, does not drop the
    // holder twice.
    entry_ = nullptr;
    if (entry && entry->references_.Release())
        delete entry;
}

DownloadEntry::DownloadEntry(std::unique_ptr<Download> download) : download_(std::move(download)) {}

EntryRef DownloadEntry::Create(std::unique_ptr<Download> download) {
    auto* entry = new DownloadEntry(std::move(download));
    // The count goes from 0 to 1 here and the adopting constructor adds nothing; the public one
    // would make it 2, and the entry would never be deleted.
    entry->references_.Add();
    return EntryRef(entry, EntryRef::AdoptTag{});
}

void DownloadEntry::SetPriority(int32_t priority) {
    priority_.store(std::clamp(priority, kLowestEntryPriority, kHighestEntryPriority));
}

void DownloadEntry::SetStartFlag(uint32_t flag) {
    startFlag_.store(flag != 0 ? 1 : 0);
}

std::string DownloadEntry::Group() const {
    std::lock_guard lock(mutex_);
    return group_;
}

void DownloadEntry::SetGroup(std::string_view group) {
    std::lock_guard lock(mutex_);
    group_ = group;
}

std::string DownloadEntry::Comment() const {
    std::lock_guard lock(mutex_);
    return comment_;
}

void DownloadEntry::SetComment(std::string_view comment) {
    std::lock_guard lock(mutex_);
    comment_ = comment;
}

std::vector<LogRecord> DownloadEntry::Log() const {
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

size_t DownloadEntry::LogCount() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

std::optional<LogRecord> DownloadEntry::NewestLogRecord() const {
    std::lock_guard lock(mutex_);
    if (log_.empty())
        return std::nullopt;
    return log_.back();
}

void DownloadEntry::AppendLog(LogRecord record) {
    // The cut is made before locking, which keeps the copying out of the locked part.
    if (record.Text.size() > kMaxLogLineBytes)
        record.Text = CutLogLine(record.Text);
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(record));
    while (log_.size() > kMaxLogLines)
        log_.pop_front();
}

void DownloadEntry::SetLog(std::vector<LogRecord> records) {
    std::deque<LogRecord> log;
    // Of 1200 records the first 200 are skipped, so the newest 1000 remain. The new log is built
    // without the lock and replaces the old one in one step, so readers see either log whole.
    const size_t skip = records.size() > kMaxLogLines ? records.size() - kMaxLogLines : 0;
    for (size_t i = skip; i < records.size(); ++i) {
        if (records[i].Text.size() > kMaxLogLineBytes)
            records[i].Text = CutLogLine(records[i].Text);
        log.push_back(std::move(records[i]));
    }
    std::lock_guard lock(mutex_);
    log_ = std::move(log);
}

std::string DownloadEntry::LastSavedSections() const {
    std::lock_guard lock(mutex_);
    return lastSavedSections_;
}

void DownloadEntry::SetLastSavedSections(std::string block) {
    std::lock_guard lock(mutex_);
    lastSavedSections_ = std::move(block);
}

} // namespace torvik
