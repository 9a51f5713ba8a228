#pragma once
// Console: the terminal side of torvik-get. The progress line goes to standard output: on a
// terminal it is redrawn in place (a carriage return, cut to the terminal's width); elsewhere
// each progress report is a line of its own. Messages and questions go to standard error and
// first clear a progress line that stands on the terminal, so that nothing is drawn over.
//
// Every text passes MaskUrlPasswords (net/Url.h) on its way out: no line, question or progress
// line shows the password of an address.
//
// Thread contract: any thread; one lock orders every write. Ask blocks its caller (a download's
// worker thread) while the user answers and draws nothing else meanwhile.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace torvik {

class Console {
  public:
    // Descriptors of the output, the messages and the answers (the process's by default).
    explicit Console(int outFd = 1, int errFd = 2, int inFd = 0);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Whether the progress line is redrawn in place.
    bool OutputIsTerminal() const { return outTerminal_; }
    // Whether questions can be asked: answers come from a terminal and the question is seen.
    bool CanAsk() const { return inTerminal_ && errTerminal_; }

    // Shows the progress line (in place on a terminal, else as a line of its own). Skipped while
    // a question is open.
    void ShowProgress(const std::string& line);
    // Shows several progress lines at once (a list of downloads): on a terminal they replace
    // the lines shown before (the cursor goes back up over them), elsewhere they are printed.
    void ShowProgressLines(const std::vector<std::string>& lines);
    // Leaves the progress line (or lines) on the screen and moves to the next line.
    void EndProgress();
    // A line on standard output / standard error.
    void Info(const std::string& text);
    void Error(const std::string& text);

    // Prints the question and reads one line of answer (without its line end). Nothing when the
    // input ends or stop() turns true while waiting (checked every 100 ms).
    std::optional<std::string> Ask(const std::string& question, const std::function<bool()>& stop);
    // Whether a secret can be asked for: the answer comes from a terminal, whose echo can be
    // turned off.
    bool CanAskSecret() const { return inTerminal_; }
    // As Ask, with the terminal's echo off while the user types.
    std::optional<std::string> AskSecret(const std::string& question,
                                         const std::function<bool()>& stop);

  private:
    std::optional<std::string> ReadAnswer(const std::string& question,
                                          const std::function<bool()>& stop, bool secret);
    void ClearProgressLocked();
    void WriteLocked(int fd, const std::string& text);
    size_t Columns() const;

    const int outFd_;
    const int errFd_;
    const int inFd_;
    const bool outTerminal_;
    const bool errTerminal_;
    const bool inTerminal_;

    std::mutex mutex_;
    size_t shownColumns_ = 0; // guarded by mutex_: width of the progress line on the terminal
    size_t shownLines_ = 0;   // guarded by mutex_: progress lines above the cursor
    bool asking_ = false;     // guarded by mutex_
};

} // namespace torvik
