#pragma once
// DownloadQuestions: the questions a download asks its user while it prepares or resumes its
// file — the local file exists already (dialog 176), the remote file's size has changed
// (dialog 177) — when its options say "ask".
//
// The desktop implements this with its "Ask user" dialogs; the download's thread waits in the
// call until the answer comes, so an implementation may block (never on the thread that must
// show the dialog). While it waits it should answer "stop" once download.IsStopRequested()
// turns true, so that stopping or closing never hangs on an open question.
// DefaultDownloadQuestions answers without a user: the stored choice of the settings, or
// "rename" and "stop" when that says "ask" too.
//
// Thread contract: called on a download's worker thread (file exists while preparing, size
// changed) or on the thread of its last section (file exists at completion); several
// downloads may ask at once.

#include "engine/DownloadRecords.h"

#include <string>

namespace torvik {

class Download;
class SettingsStore;

constexpr int kFileExistsDialog = 176;
constexpr int kSizeChangedDialog = 177;

struct AlreadyExistAnswer {
    AlreadyExistChoice Choice = AlreadyExistChoice::Rename; // never Ask
    bool DontAskAgain = false;
};

struct SizeChangeAnswer {
    SizeChangeChoice Choice = SizeChangeChoice::Stop; // never Ask
    bool DontAskAgain = false;
};

class DownloadQuestions {
  public:
    virtual ~DownloadQuestions() = default;
    // The local file `fileName` exists: rewrite, rename, resume or stop.
    virtual AlreadyExistAnswer AskFileExists(const Download& download,
                                             const std::string& fileName) = 0;
    // The remote file at `url` (shown without its login) changed its size: restart, adjust or
    // stop.
    virtual SizeChangeAnswer AskSizeChanged(const Download& download, const std::string& url) = 0;
};

class DefaultDownloadQuestions final : public DownloadQuestions {
  public:
    // settings may be null: then the answers are always "rename" and "stop".
    explicit DefaultDownloadQuestions(const SettingsStore* settings) : settings_(settings) {}

    AlreadyExistAnswer AskFileExists(const Download& download,
                                     const std::string& fileName) override;
    SizeChangeAnswer AskSizeChanged(const Download& download, const std::string& url) override;

  private:
    const SettingsStore* settings_; // not owned; outlives the downloads
};

} // namespace torvik
