/*
 * Resolves picture names to icons. ProgramIcon makes the compiled-in pictures available, looks in
 * a cache shared by the whole program, and on a miss starts from the bundled PNG and lets a
 * desktop theme icon take its place where the name table lists one. LogImageIcon translates a log
 * line's index to a name and then takes the same path, so log pictures share that cache.
 */
#include "ui/Icons.h"

#include <QFile>
#include <QHash>
#include <QString>

// Outside any namespace, as Qt's resource initialisation requires.
static void InitTorvikIconResource() {
    Q_INIT_RESOURCE(icons);
}

namespace torvik {
namespace {

struct IconName {
    std::string_view Bundled;
    const char* Theme; // freedesktop name; null: always the bundled picture
};

constexpr IconName kIconNames[] = {
    {"torvik", nullptr},
    {"save-all", "document-save"},
    {"cut", "edit-cut"},
    {"copy", "edit-copy"},
    {"paste", "edit-paste"},
    {"mode-light", nullptr},
    {"mode-medium", nullptr},
    {"mode-heavy", nullptr},
    {"options", "preferences-system"},
    {"dial", "network-transmit-receive"},
    {"about", "help-about"},
    {"view-downloads", "folder-download"},
    {"view-scheduler", "x-office-calendar"},
    {"view-explorer", "folder-remote"},
    {"view-sites", "network-server"},
    {"create", "list-add"},
    {"start", "media-playback-start"},
    {"stop", "media-playback-stop"},
    {"schedule", "appointment-new"},
    {"properties", "document-properties"},
    {"refresh", "view-refresh"},
    {"download", "go-down"},
    {"log-step", nullptr},
    {"log-done", nullptr},
    {"log-ok", nullptr},
    {"log-error", nullptr},
    {"log-info", nullptr},
    {"log-file", nullptr},
};

// Image indexes of log lines: a step begins, done, success, error, a notice, the local file.
constexpr std::string_view kLogImages[] = {"log-step",  "log-done", "log-ok",
                                           "log-error", "log-info", "log-file"};

} // namespace

void InitIconResources() {
    // The initialiser of a function static runs on the first call alone, so ProgramIcon can call
    // this on each request at almost no cost.
    static const bool done = [] {
        InitTorvikIconResource();
        return true;
    }();
    (void)done;
}

QIcon ProgramIcon(std::string_view name) {
    InitIconResources();
    static QHash<QString, QIcon> cache;
    // A string_view need not end in a null character, so its size is passed along.
    const QString key = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;

    const QString bundledPath = QStringLiteral(":/icons/%1.png").arg(key);
    // QIcon loads a file on demand, so a missing picture is detected here and becomes a null icon.
    // That result is cached too.
    const QIcon bundled = QFile::exists(bundledPath) ? QIcon(bundledPath) : QIcon();
    QIcon icon = bundled;
    for (const IconName& entry : kIconNames) {
        if (entry.Bundled == name && entry.Theme) {
            // The bundled picture is the fallback: "cut" gives the theme's edit-cut, or
            // :/icons/cut.png if the theme has none. "log-ok" has a null Theme and keeps its PNG.
            icon = QIcon::fromTheme(QString::fromLatin1(entry.Theme), bundled);
            break;
        }
    }
    cache.insert(key, icon);
    return icon;
}

QIcon LogImageIcon(unsigned image) {
    // Guards the array read: 5 gives "log-file", 6 gives a null icon.
    if (image >= std::size(kLogImages))
        return {};
    return ProgramIcon(kLogImages[image]);
}

} // namespace torvik
