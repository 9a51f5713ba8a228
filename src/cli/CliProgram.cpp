#include "cli/CliProgram.h"

#include "app/Application.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "cli/CliDownload.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/DownloadList.h"
#include "cli/StopSignals.h"
#include "cli/TerminalQuestions.h"
#include "common/AtomicFile.h"
#include "common/Text.h"
#include "engine/DownloadLog.h"
#include "engine/HostPushBack.h"
#include "net/KeptConnections.h"
#include "net/NetText.h"
#include "net/SystemProxyResolver.h"
#include "net/Url.h"
#include "platform/Paths.h"

#include <cerrno>
#include <unistd.h>

namespace torvik {

namespace {

constexpr const char* kProgramName = "torvik-get";
// The version of the Torvik release it belongs to, with the build number.
constexpr const char* kProgramVersion = "1.2 (build 95)";

// The language of the settings, else the first one found; false when none loads.
bool LoadLanguage(LanguageTable& language, const SettingsStore& settings) {
    // An empty settings path falls back to the data folder. The search then ends at the first
    // folder where Discover succeeds, so language files of later folders are not considered.
    const std::string path = settings.Path();
    const std::string workingFolder = path.empty() ? DataFolder() : path;
    bool found = false;
    for (const std::string& folder : LanguageFolders(workingFolder))
        if (language.Discover(folder)) {
            found = true;
            break;
        }
    if (!found)
        return false;
    const int chosen = language.FindByName(settings.Language());
    if (chosen >= 0 && language.Load(chosen))
        return true;
    // Reached when the wanted language is absent (chosen is negative, so no index is skipped) or
    // its file failed to load (that index is not tried twice).
    for (int i = 0; i < language.FileCount(); ++i)
        if (i != chosen && language.Load(i))
            return true;
    return false;
}

// The address as the download takes it ("example.org/f.zip" is a web address), so that the
// console's masking recognises its login.
std::string DisplayAddress(const std::string& url) {
    if (LacksKnownPrefix(url) && url.find("://") == std::string::npos)
        return "http://" + url;
    return url;
}

// The most a list of addresses may hold.
constexpr uint64_t kMaxListBytes = 64ull << 20;

// The whole of standard input, read as ReadWholeFile reads a file.
FileReadResult ReadStandardInput() {
    FileReadResult result;
    result.Exists = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n > 0) {
            result.Data.append(buffer, static_cast<size_t>(n));
            if (result.Data.size() > kMaxListBytes) {
                result.Data.clear();
                result.TooLarge = true;
                return result;
            }
            continue;
        }
        if (n == 0) {
            result.Ok = true;
            return result;
        }
        if (errno != EINTR) {
            result.ErrorNumber = errno;
            return result;
        }
    }
}

// The addresses of the command line, then those of each list in turn; false (with the
// problem) when a list cannot be read.
bool CollectUrls(const CommandLineOptions& options, const LanguageTable& language,
                 std::vector<std::string>& urls, std::string& problem) {
    urls = options.Urls;
    for (const std::string& list : options.ListFiles) {
        const FileReadResult file =
            list == "-" ? ReadStandardInput() : ReadWholeFile(list, kMaxListBytes);
        if (!file.Ok) {
            const int error = file.TooLarge ? EFBIG : (file.Exists ? file.ErrorNumber : ENOENT);
            problem =
                StringPrintf(
                    language.Named("cli.listUnreadable", "Cannot read the list of addresses %s")
                        .c_str(),
                    list == "-" ? "(standard input)" : list.c_str()) +
                ": " + SystemErrorText(language, error);
            return false;
        }
        for (std::string& url : ParseUrlList(file.Data))
            urls.push_back(std::move(url));
    }
    return true;
}

} // namespace

int RunTorvikGet(const std::vector<std::string>& args) {
    // Before anything starts a thread: every thread inherits the blocked stop signals.
    StopSignals signals;
    Console console;

    const CommandLineResult parsed = ParseCommandLine(args);
    if (!parsed.Ok) {
        console.Error(std::string(kProgramName) + ": " + parsed.Problem);
        console.Error(UsageText());
        return kExitUsage;
    }
    const CommandLineOptions& options = parsed.Options;
    if (options.Help) {
        console.Info(UsageText());
        return kExitOk;
    }
    if (options.Version) {
        console.Info(std::string(kProgramName) + " " + kProgramVersion);
        return kExitOk;
    }

    SettingsStore settings(SettingsFile());
    LanguageTable language;
    if (!LoadLanguage(language, settings)) {
        console.Error(kNoLanguageFilesText);
        return kExitUsage;
    }
    const ScopedNetTextTranslator netTexts(
        [&language](std::string_view key, std::string_view english) {
            return language.Named(key, english);
        });
    TerminalQuestions questions(console, language);

    CliEnvironment environment;
    environment.Settings = &settings;
    environment.Language = &language;
    environment.Output = &console;
    environment.Questions = &questions;
    environment.Signals = &signals;
    environment.Options = &options;
    CliFolderMemory folders;
    environment.Folders = &folders;
    HostPushBack pushBack; // the run's memory of servers that asked for fewer connections
    environment.PushBack = &pushBack;
    // A list of many files from one server asks the desktop's proxy settings once, and each
    // download goes on over the connection the one before left.
    environment.Shares.SystemProxies = std::make_shared<SystemProxyResolver>();
    environment.Shares.Connections = std::make_shared<KeptConnections>();

    if (!options.ListFiles.empty() || options.Jobs > 1) {
        std::vector<std::string> urls;
        std::string problem;
        if (!CollectUrls(options, language, urls, problem)) {
            console.Error(std::string(kProgramName) + ": " + problem);
            return kExitUsage;
        }
        DownloadList list(environment, std::move(urls), options.Jobs);
        const ListOutcome outcome = list.Run();
        if (outcome.Signal != 0)
            return 128 + outcome.Signal;
        return outcome.Failed > 0 ? kExitFailed : kExitOk;
    }

    int status = kExitOk;
    for (const std::string& url : options.Urls) {
        CliDownload download(environment, url);
        const CliResult result = download.Run();
        switch (result.Outcome) {
        case CliOutcome::Completed:
            break;
        case CliOutcome::Failed:
            console.Error(std::string(kProgramName) + ": " + DisplayAddress(url) + ": " +
                          MaskUrlPasswords(result.Problem));
            status = kExitFailed;
            break;
        case CliOutcome::Interrupted:
            console.Error(std::string(kProgramName) + ": " + result.Problem + ": " +
                          result.FileName);
            return 128 + result.Signal;
        }
    }
    return status;
}

} // namespace torvik
