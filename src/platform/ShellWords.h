#pragma once
// Launching what a scheduled task names: its program text and its argument text. The argument
// text is split into words by the shell's quoting rules ('single', "double" with \" \\ \$ \`
// escapes, and backslash outside quotes) without any expansion, and the program is started
// with posix_spawn — never through a shell. A program named without a folder is looked up in
// PATH; a file that is not executable (a document, a folder) is handed to xdg-open.
//
// Thread contract: any thread.

#include <optional>
#include <string>
#include <vector>

namespace torvik {

// The words of text; nothing when a quote is left open.
[[nodiscard]] std::optional<std::vector<std::string>> SplitShellWords(const std::string& text);

struct ProgramLaunch {
    bool Ok = false;
    int ErrorNumber = 0; // ENOENT, EACCES, EINVAL (open quote), ...
};

[[nodiscard]] ProgramLaunch LaunchProgramOrDocument(const std::string& program,
                                                    const std::string& arguments);

} // namespace torvik
