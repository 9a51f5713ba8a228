/*
 * Turns argument text into words in one left-to-right scan and starts a program, or the opener for
 * a document, with an absolute path. The words are split before any file is looked up, so an open
 * quote ends the launch with EINVAL even when the program does not exist. After that the path is
 * settled, checked with stat and sent one of two ways by file type and execute permission. Nothing
 * is kept between calls; failures come back as errno values.
 */
#include "platform/ShellWords.h"

#include "platform/ProgramLauncher.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik {

std::optional<std::vector<std::string>> SplitShellWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            // inWord, not the length of word, decides here, so that '' yields an empty word: a ''
            // b gives three words.
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            // A backslash at the very end adds nothing; i then passes the end, which the loop
            // condition allows for.
            if (i + 1 < text.size())
                word += text[i + 1];
            i += 2;
            continue;
        }
        if (c == '\'') {
            const size_t end = text.find('\'', i + 1);
            if (end == std::string::npos)
                return std::nullopt;
            word.append(text, i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Before any other character the backslash stays: "a\b" keeps all three
                // characters.
                if (d == '\\' && i + 1 < text.size()) {
                    const char next = text[i + 1];
                    if (next == '"' || next == '\\' || next == '$' || next == '`') {
                        word += next;
                        i += 2;
                        continue;
                    }
                    if (next == '\n') {
                        i += 2;
                        continue;
                    }
                }
                word += d;
                ++i;
            }
            if (!closed)
                return std::nullopt;
            // The word is still open after the quote, so a"b c"d becomes the single word ab cd.
            continue;
        }
        word += c;
        ++i;
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

ProgramLaunch LaunchProgramOrDocument(const std::string& program, const std::string& arguments) {
    if (program.empty())
        return {false, ENOENT};
    const auto words = SplitShellWords(arguments);
    if (!words)
        return {false, EINVAL};
    std::string path = program;
    if (program.find('/') == std::string::npos) {
        const char* pathValue = std::getenv("PATH");
        path = FindProgramInPath(program, pathValue ? pathValue : "/usr/bin:/bin");
        if (path.empty())
            return {false, ENOENT};
    } else if (program.front() != '/') {
        // getcwd allocates the buffer when given null, hence the free below.
        char* cwd = ::getcwd(nullptr, 0);
        path = std::string(cwd ? cwd : "") + "/" + program;
        std::free(cwd);
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {false, errno};
    LaunchOptions options;
    options.NewSession = true; // a program started by a task outlives us
    // Folders usually carry the execute bit too, so the regular-file test is what sends them to
    // the opener.
    if (S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0) {
        const LaunchResult started = StartProgram(path, *words, options);
        return {started.Ok, started.ErrorNumber};
    }
    const char* pathValue = std::getenv("PATH");
    const std::string opener =
        FindProgramInPath("xdg-open", pathValue ? pathValue : "/usr/bin:/bin");
    if (opener.empty())
        return {false, ENOENT};
    const LaunchResult started = StartProgram(opener, {path}, options);
    return {started.Ok, started.ErrorNumber};
}

} // namespace torvik
