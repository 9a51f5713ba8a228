/*
 * Runs the proxy on one accept thread plus a thread for each connection. The accept loop hands
 * each socket to connections_, whose thread runs Serve: greeting, optional login, request, then
 * relay. Setters and connections meet only in the fields under mutex_; Serve copies the settings
 * when it starts, so a test sets them before its client connects. Record stores a parsed request
 * and wakes WaitForRequests.
 */
#include "TestSocks5Server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace torvik::test {

namespace {

// Reads exactly size bytes; false at the end, an error or the stop.
bool ReadExactly(ServerStream& stream, std::string& out, size_t size) {
    out.clear();
    while (out.size() < size) {
        char buffer[512];
        // Never asks for more than is still missing, so bytes of the next message stay in the
        // stream: 600 bytes take at least two reads, of at most 512 and then the rest. Size 0
        // succeeds without reading, which an empty name or password relies on.
        const long got = stream.Read(buffer, std::min(sizeof buffer, size - out.size()));
        if (got <= 0)
            return false;
        out.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// The explicit lengths keep the zero bytes, at which a plain literal would end. The reply is
// always 1 + 1 + 8 = 10 bytes.
std::string Reply(unsigned char code) {
    // Bound address 127.0.0.1 port 0: clients do not use it for CONNECT.
    return std::string("\x05", 1) + static_cast<char>(code) +
           std::string("\x00\x01\x7f\x00\x00\x01\x00\x00", 8);
}

} // namespace

TestSocks5Server::TestSocks5Server() {
    stopFd_ = NewStopDescriptor();
    listenFd_ = ListenOnLoopback(port_);
    if (listenFd_ < 0)
        ADD_FAILURE() << "TestSocks5Server: cannot listen on 127.0.0.1: " << std::strerror(errno);
    // Started last, because the thread reads both descriptors. After a failed listen it still
    // runs, skips the negative listener and waits for the stop.
    acceptThread_ = std::thread([this] {
        AcceptUntilStopped({listenFd_}, stopFd_, [this](int fd, size_t) {
            connections_.Add(fd, [this](ConnectionThreads::Sockets& sockets) { Serve(sockets); });
        });
    });
}

TestSocks5Server::~TestSocks5Server() {
    Stop();
}

void TestSocks5Server::Stop() {
    // A negative stopFd_ marks a stopped server, so the destructor does nothing after an explicit
    // Stop.
    if (stopFd_ < 0)
        return;
    SignalStop(stopFd_);
    // The accept thread ends first, since no Add may follow StopAll. The descriptors are closed
    // only once no thread uses them; otherwise their numbers could be reused under a running
    // thread.
    if (acceptThread_.joinable())
        acceptThread_.join();
    connections_.StopAll();
    if (listenFd_ >= 0)
        close(listenFd_);
    close(stopFd_);
    listenFd_ = -1;
    stopFd_ = -1;
}

void TestSocks5Server::RequireLogin(std::string user, std::string password) {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
    password_ = std::move(password);
}

void TestSocks5Server::MapHost(const std::string& host) {
    std::lock_guard lock(mutex_);
    mapped_.insert(host);
}

void TestSocks5Server::AnswerWith(unsigned char code) {
    std::lock_guard lock(mutex_);
    answer_ = code;
}

std::vector<Socks5Request> TestSocks5Server::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t TestSocks5Server::RefusedLogins() const {
    std::lock_guard lock(mutex_);
    return refusedLogins_;
}

bool TestSocks5Server::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= count; });
}

void TestSocks5Server::Record(Socks5Request request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    changed_.notify_all();
}

void TestSocks5Server::Serve(ConnectionThreads::Sockets& sockets) {
    ServerStream client(sockets.Client(), stopFd_);
    std::string bytes;
    std::string user, password;
    unsigned char answer = 0;
    std::set<std::string> mapped;
    {
        // Copied so that the lock is not held during socket I/O, where a slow client would block
        // the setters and Requests.
        std::lock_guard lock(mutex_);
        user = user_;
        password = password_;
        answer = answer_;
        mapped = mapped_;
    }
    // Greeting: version, count, methods.
    if (!ReadExactly(client, bytes, 2) || bytes[0] != 5)
        return;
    std::string methods;
    if (!ReadExactly(client, methods, static_cast<unsigned char>(bytes[1])))
        return;
    const unsigned char wanted = user.empty() ? 0 : 2;
    // The client must offer the exact method: with a user set, one that offers only 0 (no login)
    // gets 0xFF, "no acceptable methods".
    if (methods.find(static_cast<char>(wanted)) == std::string::npos) {
        client.WriteAll(std::string("\x05\xff", 2));
        return;
    }
    if (!client.WriteAll(std::string("\x05", 1) + static_cast<char>(wanted)))
        return;
    Socks5Request request;
    if (wanted == 2) {
        std::string field;
        // The login message has a version number of its own, 1 rather than 5.
        if (!ReadExactly(client, bytes, 2) || bytes[0] != 1)
            return;
        if (!ReadExactly(client, request.UserName, static_cast<unsigned char>(bytes[1])))
            return;
        if (!ReadExactly(client, bytes, 1) ||
            !ReadExactly(client, field, static_cast<unsigned char>(bytes[0])))
            return;
        const bool accepted = request.UserName == user && field == password;
        // Counted before the answer, so that a client that has it finds it counted.
        if (!accepted) {
            std::lock_guard lock(mutex_);
            ++refusedLogins_;
        }
        if (!client.WriteAll(std::string("\x01", 1) + (accepted ? '\0' : '\x01')) || !accepted)
            return;
    }
    // Request: version, command, reserved, address type, address, port.
    if (!ReadExactly(client, bytes, 4) || bytes[0] != 5)
        return;
    const unsigned char command = static_cast<unsigned char>(bytes[1]);
    request.AddressType = static_cast<unsigned char>(bytes[3]);
    std::string address;
    if (request.AddressType == 1 || request.AddressType == 4) {
        if (!ReadExactly(client, address, request.AddressType == 1 ? 4 : 16))
            return;
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(request.AddressType == 1 ? AF_INET : AF_INET6, address.data(), text, sizeof text);
        request.Host = text;
    } else if (request.AddressType == 3) {
        if (!ReadExactly(client, bytes, 1) ||
            !ReadExactly(client, request.Host, static_cast<unsigned char>(bytes[0])))
            return;
    } else {
        // The length of an unknown address type is not known, so the rest cannot be read; the
        // request is refused unrecorded.
        client.WriteAll(Reply(8));
        return;
    }
    if (!ReadExactly(client, bytes, 2))
        return;
    // The port comes high byte first: 0x1F 0x90 gives 31 * 256 + 144 = 8080. The casts keep bytes
    // from 0x80 up from turning negative.
    request.Port = static_cast<uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                         static_cast<unsigned char>(bytes[1]));
    // Anything but CONNECT gets 7, "command not supported", even when AnswerWith set another code.
    if (command != 1)
        answer = 7;
    // Only the copy is mapped; the recorded Host stays the name the client sent.
    std::string target = request.Host;
    if (request.AddressType == 3 && mapped.count(target) > 0)
        target = "127.0.0.1";
    int upstream = -1;
    if (answer == 0) {
        upstream = ConnectToLoopback(target, request.Port, stopFd_);
        if (upstream < 0)
            answer = errno == EACCES ? 4 : 5;
        else
            sockets.Adopt(upstream);
    }
    // Recorded before the reply goes out, so a client that has its answer already finds the
    // request in Requests().
    request.Reply = answer;
    Record(request);
    if (!client.WriteAll(Reply(answer)) || answer != 0)
        return;
    RelayBothWays(sockets.Client(), upstream, stopFd_);
}

} // namespace torvik::test
