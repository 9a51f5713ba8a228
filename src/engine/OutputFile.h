#pragma once
// The local file of a download: how its name is made from the chosen folder and the URL, the
// temporary extension it carries while incomplete, numbered names for files that exist, the
// folders it needs, and the few file operations the download performs on it.
//
// Local paths use "/" as their only separator. A name taken from a URL becomes exactly one
// safe path component, so the file always lies inside the chosen folder. Renames that must not
// replace a file never do: they fail (or pick the next free name) when the target exists.
//
// Thread contract: free functions; any thread. Error results are errno values (0 = success).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace torvik {

// The longest path the download builds, in bytes.
constexpr size_t kMaxLocalPathBytes = 4095;

// The path up to and including its last "/"; empty when it has none.
std::string FolderPart(std::string_view path);
// What follows the folder part.
std::string NamePart(std::string_view path);
// True when the path names a folder (ends with "/").
bool NamesFolder(std::string_view path);

// Completes a folder name with the file name of a URL path (percent escapes decoded, made one
// safe component, cut so that the temporary extension still fits). Nothing when the URL path
// gives no name or the result would be too long.
std::optional<std::string> CompleteFileName(std::string_view folder, std::string_view urlPath,
                                            std::string_view addExt);
// The same with a file name already decoded (a server's Content-Disposition name).
std::optional<std::string> JoinFileName(std::string_view folder, std::string_view fileName,
                                        std::string_view addExt);

// True when fileName ends with "." + addExt, ignoring case (false for an empty addExt).
bool HasTemporaryExtension(std::string_view fileName, std::string_view addExt);
// fileName + "." + addExt; the name unchanged when addExt is empty, when it already ends so, or
// when the longer name would not fit a path component or a path.
std::string WithTemporaryExtension(std::string_view fileName, std::string_view addExt);
// fileName without a trailing "." + addExt; nothing when it does not end so.
std::optional<std::string> WithoutTemporaryExtension(std::string_view fileName,
                                                     std::string_view addExt);

// The first numbered variant of fileName that `exists` does not report: "a (1).zip",
// "a (2).zip", ...; the name is split at the first "." of its name part ("file (1).tar.gz").
// Nothing when every variant up to a bound exists or none fits.
using ExistsFunction = std::function<bool(const std::string&)>;
std::optional<std::string> NumberedName(std::string_view fileName, const ExistsFunction& exists);

// True when something (a file, a folder, a dangling link) has that name.
bool PathExists(const std::string& path);

// Creates every folder of the path's folder part that is missing. 0 or the errno.
int CreateFolders(std::string_view path);

// Opens (creating with mode 0666 less the umask when missing) for writing. The descriptor or
// -1 with errorNumber set.
int OpenOutputFile(const std::string& path, int& errorNumber);
// Creates path for writing only when nothing is there yet: -1 with EEXIST in errorNumber when a
// file (or anything else) holds the name.
int CreateOutputFile(const std::string& path, int& errorNumber);
// Reserves the disk space of a file of `size` bytes (known sizes only). 0 or the errno.
int ReserveSpace(int fd, int64_t size);
// Size of the open file, or -1 with errorNumber set.
int64_t FileSizeOf(int fd, int& errorNumber);
// Cuts or extends the open file to `size` bytes. 0 or the errno.
int SetFileLength(int fd, int64_t size);
// Writes everything to disk, then closes. 0 or the errno of the first failing step.
int SyncAndClose(int fd);

// Renames from → to only when `to` does not exist. 0, EEXIST when it exists, or the errno.
int RenameNoReplace(const std::string& from, const std::string& to);

} // namespace torvik
