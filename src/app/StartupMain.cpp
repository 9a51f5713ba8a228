/*
 * Copies the command line into the start-up options, runs the application's start-up once and
 * reports the outcome on standard output. Each outcome has its own report, and all of them meet
 * again at the same flush, shutdown and exit code.
 */
#include "app/StartupMain.h"

#include "app/Application.h"

#include <cstdio>

namespace torvik {

int RunStartupOnly(int argc, char** argv) {
    ApplicationOptions options;
    // Starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i)
        options.Arguments.emplace_back(argv[i]);
    ConsoleStartupUi ui;
    Application application(std::move(options), ui);
    const StartupResult result = application.Startup();

    switch (result.Outcome) {
    case StartupOutcome::Run: {
        const LanguageTable& language = application.Language();
        const int current = language.CurrentIndex();
        std::printf("Language: %s (%s in %s)\n", language.NameAt(current).c_str(),
                    language.FileNameAt(current).c_str(), application.LanguageFolder().c_str());
        std::printf("Working folder: %s\n", application.WorkingFolder().c_str());
        std::printf("Show mode: %s\n", ShowModeName(result.Mode));
        std::printf("Histories: %zu URLs, %zu addresses, %zu folders\n",
                    application.Histories().UrlHistory.Count(),
                    application.Histories().ExplorerAddressHistory.Count(),
                    application.Histories().FolderHistory.Count());
        break;
    }
    case StartupOutcome::HandOver:
        std::printf("Handed the pending installer to the updater (process %d)\n",
                    result.UpdaterPid);
        break;
    case StartupOutcome::Fail:
        if (result.Failure == StartupFailure::HandedToFirstInstance)
            std::printf("Handed the command line to the instance already running\n");
        else
            std::printf("Start-up failed\n");
        break;
    }
    // Flushed before the shutdown, so the report is already out if shutting down takes long or
    // ends the process.
    std::fflush(stdout);
    application.Shutdown();

    // Handing the command line to the first instance arrives as a Fail outcome, yet the request
    // was passed on, so it is excluded here and exits with 0.
    const bool failed = result.Outcome == StartupOutcome::Fail &&
                        result.Failure != StartupFailure::HandedToFirstInstance;
    return failed ? 1 : 0;
}

} // namespace torvik
