// The fault-injecting HTTP server of a fault-injection run, as a process of its own so that it
// outlives every kill of the harness. It serves count pattern resources (FaultPlan.h) and keeps
// changing their answers at random: connections cut after some bytes, stalls (silence or a
// trickle), wrong ranges and 503s, each for a while before the resource is clean again.
// SIGUSR1 ends the faults (the run's last stretch); SIGTERM or SIGINT stops the server.
//
//   fault_server SEED COUNT PORTFILE
//
// The port goes into PORTFILE once the server listens.

#include "support/TestHttpServer.h"
#include "tools/FaultPlan.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using torvik::test::RangeMode;
using torvik::test::TestRoute;

enum class Fault { None, Drop, Stall, Trickle, WrongRange, Busy, Count };

TestRoute RouteFor(uint64_t size, Fault fault, std::mt19937_64& random) {
    TestRoute route = TestRoute::Pattern(size);
    switch (fault) {
    case Fault::Drop:
        route.DropAfterBodyBytes = 64 * 1024 + random() % (4u << 20);
        break;
    case Fault::Stall:
        route.Silent = true;
        break;
    case Fault::Trickle:
        route.ThrottleBytesPerSecond = 32 * 1024;
        break;
    case Fault::WrongRange:
        route.Ranges = random() % 2 == 0 ? RangeMode::WrongStart : RangeMode::WrongTotal;
        route.WrongStartShift = 1 + random() % 4096;
        break;
    case Fault::Busy:
        route = TestRoute::WithStatus(503, "busy");
        route.Headers.push_back({"Retry-After", "1"});
        break;
    case Fault::None:
    case Fault::Count:
        break;
    }
    return route;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SEED COUNT PORTFILE\n", argv[0]);
        return 2;
    }
    const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
    const uint64_t count = std::strtoull(argv[2], nullptr, 10);
    const std::string portFile = argv[3];

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    // Every thread started below inherits the mask; the signals are taken by sigwait only.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    torvik::test::TestHttpServer server;
    std::vector<uint64_t> sizes;
    for (uint64_t i = 0; i < count; ++i) {
        sizes.push_back(torvik::test::FaultResourceSize(seed, i));
        server.SetRoute("/" + torvik::test::FaultResourceName(i), TestRoute::Pattern(sizes.back()));
    }
    {
        const std::string temp = portFile + ".tmp";
        std::ofstream(temp) << server.Port() << "\n";
        std::rename(temp.c_str(), portFile.c_str());
    }

    std::atomic<bool> faulting{true};
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> changes{0};
    std::thread chaos([&] {
        std::mt19937_64 random(seed ^ 0x5A5A5A5Aull);
        std::vector<Fault> current(count, Fault::None);
        while (!stopping.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (count == 0)
                continue;
            if (!faulting.load()) {
                for (uint64_t i = 0; i < count; ++i) {
                    if (current[i] != Fault::None) {
                        current[i] = Fault::None;
                        server.SetRoute("/" + torvik::test::FaultResourceName(i),
                                        TestRoute::Pattern(sizes[i]));
                    }
                }
                continue;
            }
            // One resource gets a new fault, another one (if faulted) is made clean again:
            // about a third of the resources misbehave at any time.
            const uint64_t hit = random() % count;
            const auto fault =
                static_cast<Fault>(1 + random() % (static_cast<uint64_t>(Fault::Count) - 1));
            current[hit] = fault;
            server.SetRoute("/" + torvik::test::FaultResourceName(hit),
                            RouteFor(sizes[hit], fault, random));
            const uint64_t heal = random() % count;
            if (heal != hit && current[heal] != Fault::None && random() % 2 == 0) {
                current[heal] = Fault::None;
                server.SetRoute("/" + torvik::test::FaultResourceName(heal),
                                TestRoute::Pattern(sizes[heal]));
            }
            changes.fetch_add(1);
        }
    });

    for (;;) {
        int signal = 0;
        sigwait(&signals, &signal);
        if (signal == SIGUSR1) {
            faulting.store(false);
            // A trickle already being served would outlast the run's last stretch.
            server.CutThrottledResponses();
            std::fprintf(stderr, "fault_server: faults ended after %llu changes\n",
                         static_cast<unsigned long long>(changes.load()));
            continue;
        }
        break;
    }
    stopping.store(true);
    chaos.join();
    std::fprintf(stderr, "fault_server: %zu requests, %llu body bytes\n", server.RequestCount(),
                 static_cast<unsigned long long>(server.BodyBytesSent()));
    server.Stop();
    return 0;
}
