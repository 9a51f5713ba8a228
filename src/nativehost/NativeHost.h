#pragma once
// torvik-native-host: the bridge between the browser extension and the running Torvik. The
// browser starts it, writes native messaging frames to its standard input and reads the answers
// from its standard output. Each request is passed to Torvik over the per-user control socket
// and answered within a second, so the browser never waits longer than it holds a download:
//   {"kind":"download","url":U,"referrer":R,"cookies":C,"alt":false} -> {"taken":true|false}
//     a download the browser is about to start; taken: the browser cancels its own
//   {"kind":"offer","url":U,"referrer":R,"cookies":C}                 -> {"taken":true|false}
//     "Download with Torvik" from the link menu: "Create download" opens for U
//   {"kind":"ping"}                                                   -> {"running":true|false}
// Anything else, and frames above 1 MB, are answered {"error":...} and change nothing.
//
// Thread contract: one thread.

#include <cstdio>
#include <string>
#include <string_view>

namespace torvik {

// How long the host waits for Torvik's answer.
constexpr int kBridgeAnswerTimeoutMs = 900;

// The answer to one request body; runtimeFolder holds Torvik's control socket (empty when the
// folder could not be found, so that nothing is running).
std::string AnswerBrowserRequest(std::string_view body, const std::string& runtimeFolder);

// Answers frames from in until it ends; the exit status of the program.
int RunNativeHost(std::FILE* in, std::FILE* out, const std::string& runtimeFolder);

} // namespace torvik
