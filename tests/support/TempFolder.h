#pragma once
// TempFolder: a fresh folder below the system's temporary folder for one test or one test
// server, removed with everything in it when the object goes (folders the test made
// unwritable are made writable again first, so that they can be removed too).
//
//   TempFolder folder;                         // /tmp/torvik-test-XXXXXX
//   WriteFile(folder / "a.bin", ...);
//
// Thread contract: one owner; Path and operator/ from any thread.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>

namespace torvik::test {

class TempFolder {
  public:
    // The folder's name starts with prefix and ends in six random characters.
    explicit TempFolder(std::string_view prefix = "torvik-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder() {
        if (path_.empty())
            return;
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path_, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                ::chmod(it->path().c_str(), 0700);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

} // namespace torvik::test
