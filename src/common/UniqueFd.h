#pragma once
// UniqueFd: the one owner of a file descriptor. It closes the descriptor when it goes out of
// scope, is moved but never copied, and hands the descriptor on by Release() where another
// owner (a socket notifier, a child process) takes it over.
//
// Thread contract: a plain value; one thread at a time.

namespace torvik {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it; this owner is empty afterwards.
    [[nodiscard]] int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (a failure is not reported) and takes fd instead.
    void Reset(int fd = -1);
    // Closes the descriptor now and returns what close() returned (0 when none was open):
    // for a file just written, a failed close can be the first word of a lost write.
    [[nodiscard]] int Close();

  private:
    int fd_ = -1;
};

} // namespace torvik
