#pragma once
// IdleConnections: open HTTP connections of a download that wait for a section to take them:
// ones connected ahead while the first section runs, and ones that sections which reached
// their end handed on while the server keeps them. The next section that starts (the
// remainder split off another section) sends its first request on one of them, without a new
// handshake or slow start.
//
// ConnectAhead: the threads that make those connections ahead; joined before a new batch
// starts and in the destructor.
//
// Thread contract: any thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace torvik {

class ProtocolFile;

class IdleConnections {
  public:
    IdleConnections();
    ~IdleConnections();
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    void Put(std::unique_ptr<ProtocolFile> file);
    // The connection that waited longest; null when none waits.
    std::unique_ptr<ProtocolFile> Take();
    // Closes every waiting connection (outside the lock).
    void Clear();
    size_t Count() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<ProtocolFile>> files_; // guarded by mutex_
};

class ConnectAhead {
  public:
    ConnectAhead() = default;
    ~ConnectAhead() { Join(); }
    ConnectAhead(const ConnectAhead&) = delete;
    ConnectAhead& operator=(const ConnectAhead&) = delete;

    // Runs work on a thread of its own. False when no thread could be made.
    bool Launch(std::function<void()> work);
    void Join();

  private:
    std::mutex mutex_;
    std::vector<std::thread> threads_; // guarded by mutex_
};

} // namespace torvik
