/*
 * Holds open connections in order of arrival, and the threads that run work given to Launch. Each
 * class guards its list with its own mutex and does its slow work, closing or joining, on a list
 * swapped out under that lock.
 */
#include "engine/IdleConnections.h"

#include "net/ProtocolFile.h"

#include <system_error>

namespace torvik {

IdleConnections::IdleConnections() = default;

IdleConnections::~IdleConnections() {
    Clear();
}

void IdleConnections::Put(std::unique_ptr<ProtocolFile> file) {
    if (!file)
        return;
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(file));
}

std::unique_ptr<ProtocolFile> IdleConnections::Take() {
    std::lock_guard lock(mutex_);
    if (files_.empty())
        return nullptr;
    std::unique_ptr<ProtocolFile> file = std::move(files_.front());
    files_.erase(files_.begin());
    return file;
}

void IdleConnections::Clear() {
    // Declared outside the locked scope, so the files are destroyed after the mutex is released.
    std::vector<std::unique_ptr<ProtocolFile>> doomed;
    {
        std::lock_guard lock(mutex_);
        doomed.swap(files_);
    }
}

size_t IdleConnections::Count() const {
    std::lock_guard lock(mutex_);
    return files_.size();
}

bool ConnectAhead::Launch(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    try {
        threads_.emplace_back(std::move(work));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ConnectAhead::Join() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    // Joined without the mutex, so a Launch from another thread need not wait for these to end.
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
}

} // namespace torvik
