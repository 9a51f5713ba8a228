#pragma once
// The torvik-get program: reads the command line, the user's settings and the language file,
// fetches every address in turn and ends with the run's exit status.
//
// Exit status: 0 when every file is complete; 1 when a download failed (its text is printed);
// 2 for a bad command line or when the language file cannot be loaded; 128 + the signal when
// SIGINT or SIGTERM stopped the run (the partial file and its state are kept; the addresses
// after the stopped one are not started). With -i or -j the addresses run several at once
// (DownloadList); a list that cannot be read is status 2.
//
// Thread contract: call once from main, before any other thread exists.

#include <string>
#include <vector>

namespace torvik {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// args are the arguments after the program's name.
int RunTorvikGet(const std::vector<std::string>& args);

} // namespace torvik
