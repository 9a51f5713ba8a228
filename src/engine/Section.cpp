#include "engine/Section.h"

#include "net/ProtocolFile.h"

namespace torvik {

Section::Section(const SectionRecord& record)
    : index_(record.Index), start_(record.Start), end_(record.End), position_(record.Position),
      claim_(record.Position), speed_(record.Speed), state_(static_cast<uint32_t>(record.State)),
      result_(record.Result), limit_(record.Limit), reached_(record.Position),
      asked_(record.Position) {}

Section::~Section() {
    if (thread_.joinable())
        thread_.join();
}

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

} // namespace torvik
