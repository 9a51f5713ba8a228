#pragma once
// DownloadContext: the process-wide services a download works with, handed to every Download
// when it is made: the settings (the seed of its records and the store of "don't ask again"
// answers), the language texts of its log, the questions to its user, the manager's check
// whether another connection is allowed, the platform's way of going online, the memory of
// servers that asked for fewer connections, and what the downloads' sessions share.
//
// Everything a context points to outlives every download made with it.

#include "net/InternetSession.h"

#include <functional>

namespace torvik {

class Download;
class DownloadQuestions;
class HostPushBack;
class LanguageTable;
class SettingsStore;

struct DownloadContext {
    SettingsStore* Settings = nullptr;       // required
    const LanguageTable* Language = nullptr; // required
    // Null: the answers of DefaultDownloadQuestions on Settings.
    DownloadQuestions* Questions = nullptr;
    // Asked before each new connection (after the owner callback, when that allows it);
    // false refuses the connection. Empty: every connection is allowed. Called on the
    // download's worker or section threads.
    std::function<bool(Download&)> AllowConnection;
    // Asked before every start attempt to bring the machine online when it is offline (the
    // answer is not waited for); empty: nothing is done. Called on the worker thread.
    std::function<void()> BringOnline;
    // What servers that pushed back asked for, per host, shared by every download made with
    // the context; null: each download keeps its own.
    HostPushBack* PushBack = nullptr;
    // What the sessions of the context's downloads share: the answers of the system's proxy
    // settings (each server asked once while its answer is fresh, rather than once per
    // download) and the idle connections a download leaves for the next one to its server.
    SessionShares Shares;
};

} // namespace torvik
