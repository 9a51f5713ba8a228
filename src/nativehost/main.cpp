// torvik-native-host: started by the browser for the Torvik extension (see NativeHost.h).
// The browser passes the extension's origin as an argument; the host manifest already limits
// which extensions may start it, so the arguments are not needed here.

#include "nativehost/NativeHost.h"
#include "platform/Paths.h"

#include <csignal>
#include <cstdio>

int main() {
    // The browser may close the pipe while an answer is on its way.
    std::signal(SIGPIPE, SIG_IGN);
    const torvik::RuntimeFolderResult folder = torvik::RuntimeFolder();
    return torvik::RunNativeHost(stdin, stdout, folder.Ok ? folder.Path : std::string());
}
