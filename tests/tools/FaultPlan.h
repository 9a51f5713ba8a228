#pragma once
// What the fault-injection server and harness agree on without talking: the resources of a run
// (their paths and sizes follow from the seed alone), so that a restarted harness and the final
// check know every download the run is about.

#include <cstdint>
#include <string>

namespace torvik::test {

// A 64-bit mix (splitmix64): the same seed and index give the same number everywhere.
inline uint64_t MixSeed(uint64_t seed, uint64_t index) {
    uint64_t z = seed + 0x9E3779B97F4A7C15ull * (index + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

constexpr uint64_t kFaultMinSize = 1ull << 20;
constexpr uint64_t kFaultMaxSize = 50ull << 20;

inline uint64_t FaultResourceSize(uint64_t seed, uint64_t index) {
    return kFaultMinSize + MixSeed(seed, index) % (kFaultMaxSize - kFaultMinSize + 1);
}

inline std::string FaultResourceName(uint64_t index) {
    return "file-" + std::to_string(index) + ".bin";
}

} // namespace torvik::test
