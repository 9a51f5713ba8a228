/*
 * Writes progress, messages and questions to the terminal, or progress as plain lines when the
 * output is no terminal. One mutex covers the writing and the record of what progress is on the
 * screen, so a message from another thread first erases the progress and then prints; the next
 * progress call draws it again. While a question is open, progress calls return without output,
 * but messages still appear. All output passes through WriteLocked, which masks passwords in
 * addresses.
 */
#include "cli/Console.h"

#include "cli/ProgressLine.h"
#include "net/Url.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace torvik {

namespace {

constexpr size_t kDefaultColumns = 80;
constexpr int kAnswerPollMs = 100;
// Further bytes are read and dropped up to the end of the line, so a longer answer comes back cut.
constexpr size_t kMaxAnswerBytes = 1000;

// Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx): "é" has two bytes and
// counts once.
size_t CharacterCount(const std::string& text) {
    size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

} // namespace

Console::Console(int outFd, int errFd, int inFd)
    : outFd_(outFd), errFd_(errFd), inFd_(inFd), outTerminal_(::isatty(outFd) == 1),
      errTerminal_(::isatty(errFd) == 1), inTerminal_(::isatty(inFd) == 1) {}

size_t Console::Columns() const {
    winsize size{};
    // A width of 0 or 1 falls back to 80, so Columns() - 1 in the callers is at least 1.
    if (::ioctl(outFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        return size.ws_col;
    return kDefaultColumns;
}

// The caller holds mutex_. write may take only part of the text, so the loop goes on after the
// part done.
void Console::WriteLocked(int fd, const std::string& shown) {
    const std::string text = MaskUrlPasswords(shown);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return; // a closed or full output is no reason to stop the download
    }
}

void Console::ClearProgressLocked() {
    // The cursor stands below the block, since each of its lines ended with a newline; three lines
    // need three steps up.
    if (shownLines_ > 0) {
        // Up over the lines, then erase from there to the end of the screen.
        WriteLocked(outFd_, "\x1b[" + std::to_string(shownLines_) + "A\r\x1b[J");
        shownLines_ = 0;
    }
    if (shownColumns_ == 0)
        return;
    WriteLocked(outFd_, "\r" + std::string(shownColumns_, ' ') + "\r");
    shownColumns_ = 0;
}

void Console::ShowProgress(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (asking_)
        return;
    if (!outTerminal_) {
        WriteLocked(outFd_, line + "\n");
        return;
    }
    // One column stays free: a line that fills the last column would wrap on some terminals.
    const std::string fitted = FitToColumns(line, Columns() - 1);
    const size_t columns = CharacterCount(fitted);
    std::string text = "\r" + fitted;
    // Spaces cover the rest of a longer line: after 40 columns, a line of 35 gets 5.
    if (columns < shownColumns_)
        text += std::string(shownColumns_ - columns, ' ');
    WriteLocked(outFd_, text);
    shownColumns_ = columns;
}

void Console::ShowProgressLines(const std::vector<std::string>& lines) {
    std::lock_guard lock(mutex_);
    if (asking_)
        return;
    std::string text;
    if (!outTerminal_) {
        for (const std::string& line : lines)
            text += line + "\n";
        WriteLocked(outFd_, text);
        return;
    }
    ClearProgressLocked();
    const size_t columns = Columns() - 1;
    // Each line must fit one row; a wrapped one would make shownLines_ too small for the next
    // erase.
    for (const std::string& line : lines)
        text += FitToColumns(line, columns) + "\n";
    WriteLocked(outFd_, text);
    shownLines_ = lines.size();
}

void Console::EndProgress() {
    std::lock_guard lock(mutex_);
    // The block already ends with a newline, so it is only forgotten and stays on the screen.
    shownLines_ = 0;
    if (shownColumns_ == 0)
        return;
    WriteLocked(outFd_, "\n");
    shownColumns_ = 0;
}

void Console::Info(const std::string& text) {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    WriteLocked(outFd_, text + "\n");
}

void Console::Error(const std::string& text) {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    WriteLocked(errFd_, text + "\n");
}

std::optional<std::string> Console::Ask(const std::string& question,
                                        const std::function<bool()>& stop) {
    return ReadAnswer(question, stop, false);
}

std::optional<std::string> Console::AskSecret(const std::string& question,
                                              const std::function<bool()>& stop) {
    return ReadAnswer(question, stop, true);
}

std::optional<std::string> Console::ReadAnswer(const std::string& question,
                                               const std::function<bool()>& stop, bool secret) {
    termios saved{};
    bool echoOff = false;
    {
        std::lock_guard lock(mutex_);
        ClearProgressLocked();
        // The echo goes off before the question shows, so that nothing typed after it is
        // echoed; what was typed ahead stays (it may well be the answer).
        if (secret && inTerminal_ && ::tcgetattr(inFd_, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            quiet.c_lflag |= ECHONL;
            echoOff = ::tcsetattr(inFd_, TCSANOW, &quiet) == 0;
        }
        WriteLocked(errFd_, question);
        asking_ = true;
    }
    std::string answer;
    bool ended = false;
    // The lock is free while waiting, so other threads can print. stop is asked before each wait
    // of at most 100 ms.
    while (!ended) {
        if (stop && stop()) {
            ended = true;
            answer.clear();
            break;
        }
        pollfd p{inFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, kAnswerPollMs);
        if (ready < 0 && errno != EINTR) {
            ended = true;
            break;
        }
        if (ready <= 0)
            continue;
        // One byte at a time, so that input after the newline stays for the next reader.
        char c = 0;
        const ssize_t n = ::read(inFd_, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        if (c == '\n')
            break;
        if (c != '\r' && answer.size() < kMaxAnswerBytes)
            answer += c;
    }
    // Every way out of the loop arrives here, so the echo is restored in each case.
    std::lock_guard lock(mutex_);
    asking_ = false;
    if (echoOff)
        (void)::tcsetattr(inFd_, TCSANOW, &saved);
    // An ended input gives nothing, even with part of an answer typed; a bare Enter gives an empty
    // string.
    if (ended) {
        WriteLocked(errFd_, "\n");
        return std::nullopt;
    }
    return answer;
}

} // namespace torvik
