#include "platform/Paths.h"

#include "common/Text.h"
#include "common/UniqueFd.h"
#include "platform/ProgramLauncher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

#ifndef TORVIK_SOURCE_LANGUAGE_DIR
#define TORVIK_SOURCE_LANGUAGE_DIR ""
#endif

namespace torvik {
namespace {

constexpr const char* kAppFolderName = "torvik";
constexpr int kUserDirTimeoutMs = 3000;

// A base-directory variable counts only when it holds an absolute path; relative values are
// invalid and ignored.
std::optional<std::string> AbsoluteVariable(const EnvironmentLookup& environment,
                                            const std::string& name) {
    std::optional<std::string> value = environment(name);
    if (!value || value->empty() || (*value)[0] != '/')
        return std::nullopt;
    return value;
}

std::string StripTrailingSlashes(std::string path) {
    // Stops at one character so that "/" stays the root; "/home/a//" becomes "/home/a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The environment for xdg-user-dir: ours, but with HOME, XDG_CONFIG_HOME and PATH as the
// lookup answers them, so the answer belongs to the same user setup as our other folders.
std::vector<std::string> ChildEnvironment(const EnvironmentLookup& environment) {
    static const char* const kOverridden[] = {"HOME", "XDG_CONFIG_HOME", "PATH"};
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const char* name : kOverridden) {
            const size_t length = std::strlen(name);
            // Requiring '=' right after the name keeps PATHEXT=... from counting as PATH. The
            // index is in range because the comparison has already matched length characters.
            if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=')
                replaced = true;
        }
        if (!replaced)
            entries.emplace_back(*e);
    }
    // A variable the lookup doesn't know is left out altogether, not inherited from this process.
    for (const char* name : kOverridden) {
        const std::optional<std::string> value = environment(name);
        if (value)
            entries.push_back(std::string(name) + "=" + *value);
    }
    return entries;
}

} // namespace

EnvironmentLookup ProcessEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
}

std::string HomeFolder(const EnvironmentLookup& environment) {
    if (std::optional<std::string> home = AbsoluteVariable(environment, "HOME"))
        return StripTrailingSlashes(*home);
    // The strings in entry point into buffer, so buffer must live until pw_dir is copied. A user
    // without an entry can give a return of 0 with found still null.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return StripTrailingSlashes(found->pw_dir);
    return "/";
}

std::string ConfigFolder(const EnvironmentLookup& environment) {
    if (std::optional<std::string> base = AbsoluteVariable(environment, "XDG_CONFIG_HOME"))
        return JoinPath(StripTrailingSlashes(*base), kAppFolderName);
    return JoinPath(JoinPath(HomeFolder(environment), ".config"), kAppFolderName);
}

std::string SettingsFile(const EnvironmentLookup& environment) {
    return JoinPath(ConfigFolder(environment), "settings");
}

std::string DataFolder(const EnvironmentLookup& environment) {
    std::string folder;
    if (std::optional<std::string> base = AbsoluteVariable(environment, "XDG_DATA_HOME"))
        folder = JoinPath(StripTrailingSlashes(*base), kAppFolderName);
    else
        folder = JoinPath(JoinPath(HomeFolder(environment), ".local/share"), kAppFolderName);
    (void)CreateFolders(folder, 0700); // a failure shows when the first state file is written
    return folder;
}

RuntimeFolderResult RuntimeFolder(const EnvironmentLookup& environment) {
    RuntimeFolderResult result;
    const uid_t uid = ::geteuid();
    if (std::optional<std::string> base = AbsoluteVariable(environment, "XDG_RUNTIME_DIR"))
        result.Path = JoinPath(StripTrailingSlashes(*base), kAppFolderName);
    else
        result.Path = StringPrintf("/tmp/torvik-%u", static_cast<unsigned>(uid));

    if (::mkdir(result.Path.c_str(), 0700) != 0 && errno != EEXIST) {
        result.Problem = StringPrintf("can't create the folder %s: %s", result.Path.c_str(),
                                      std::strerror(errno));
        return result;
    }
    // Open without following a link, then judge what was really opened.
    UniqueFd fd(::open(result.Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen()) {
        result.Problem = StringPrintf("%s is not a usable folder: %s", result.Path.c_str(),
                                      std::strerror(errno));
        return result;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        result.Problem = StringPrintf("%s is not a folder", result.Path.c_str());
        return result;
    }
    if (st.st_uid != uid) {
        result.Problem = StringPrintf("%s belongs to another user (uid %u)", result.Path.c_str(),
                                      static_cast<unsigned>(st.st_uid));
        return result;
    }
    if ((st.st_mode & 0777) != 0700 && ::fchmod(fd.Get(), 0700) != 0) {
        const int err = errno;
        result.Problem = StringPrintf("%s is open to other users and can't be closed: %s",
                                      result.Path.c_str(), std::strerror(err));
        return result;
    }
    result.Ok = true;
    return result;
}

std::string DownloadFolder(const EnvironmentLookup& environment) {
    const std::string home = HomeFolder(environment);
    std::string fallback = JoinPath(home, "Downloads");
    const std::optional<std::string> pathValue = environment("PATH");
    const std::string program =
        FindProgramInPath("xdg-user-dir", pathValue ? *pathValue : "/usr/local/bin:/usr/bin:/bin");
    if (program.empty())
        return fallback;
    LaunchOptions options;
    options.Environment = ChildEnvironment(environment);
    const CapturedRun run = RunAndCapture(program, {"DOWNLOAD"}, options, 4096, kUserDirTimeoutMs);
    if (!run.Started || run.TimedOut || !run.Exit.Exited || run.Exit.ExitCode != 0)
        return fallback;
    std::string answer(Trim(run.Output));
    if (answer.empty() || answer[0] != '/' || answer.find('\n') != std::string::npos)
        return fallback;
    answer = StripTrailingSlashes(answer);
    if (answer == home)
        return fallback;
    return answer;
}

std::string ProgramPath() {
    std::string buffer(4096, '\0');
    // readlink adds no terminator and cuts a long path silently, so a result that fills all 4096
    // bytes may be incomplete and counts as a failure.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

std::string ProgramFolder() {
    const std::string path = ProgramPath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::vector<std::string> LanguageFolders(const std::string& workingFolder,
                                         const std::string& programFolder) {
    std::vector<std::string> candidates;
    if (!workingFolder.empty())
        candidates.push_back(JoinPath(workingFolder, "language"));
    if (!programFolder.empty())
        candidates.push_back(JoinPath(programFolder, "../share/torvik/language"));
    const std::string sourceFolder = TORVIK_SOURCE_LANGUAGE_DIR;
    if (!sourceFolder.empty())
        candidates.push_back(sourceFolder);

    std::vector<std::string> folders;
    for (const std::string& candidate : candidates) {
        // Normalising works on the text alone: "/usr/bin/../share/torvik/language" becomes
        // "/usr/share/torvik/language" without looking at the disk. It lets the same folder
        // written in two ways count as one, and the earlier, better candidate keeps its place.
        std::string normal = std::filesystem::path(candidate).lexically_normal().string();
        normal = StripTrailingSlashes(normal);
        bool known = false;
        for (const std::string& f : folders)
            known = known || f == normal;
        if (!known)
            folders.push_back(normal);
    }
    return folders;
}

bool CreateFolders(const std::string& folder, unsigned mode) {
    if (folder.empty())
        return false;
    std::string partial;
    size_t pos = 0;
    // Each round creates a longer prefix: for "/a/b" the first is empty and skipped, then come
    // "/a" and "/a/b". An existing prefix is no error, so a partly existing path, a repeated call
    // or another process creating it at the same time all work.
    while (pos <= folder.size()) {
        size_t slash = folder.find('/', pos);
        if (slash == std::string::npos)
            slash = folder.size();
        partial = folder.substr(0, slash);
        if (!partial.empty() && ::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 &&
            errno != EEXIST)
            return false;
        pos = slash + 1;
    }
    // EEXIST is also reported for a plain file, so the final stat checks that the result is a
    // folder.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty part returns the other unchanged, without a slash. "/a/" and "/b" give "/a/b", as do
// "/a" and "b".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (name.empty())
        return folder;
    const bool folderSlash = folder.back() == '/';
    const bool nameSlash = name.front() == '/';
    if (folderSlash && nameSlash)
        return folder + name.substr(1);
    if (folderSlash || nameSlash)
        return folder + name;
    return folder + "/" + name;
}

} // namespace torvik
