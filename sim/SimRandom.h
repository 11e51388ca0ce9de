// A small seeded generator for the fault decisions. SplitMix64: the same seed
// gives the same stream on every platform and standard library, which
// std::uniform_*_distribution does not promise.
#pragma once

#include <cstdint>

namespace sim {

class SimRandom {
public:
    explicit SimRandom(std::uint64_t seed = 0) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

    // True with probability p: always for p >= 1, never for p <= 0. Draws one
    // value either way so that the stream does not depend on p.
    bool Chance(double p) { return Uniform() < p; }

    // Uniform in [0, n); 0 when n is 0.
    std::uint32_t Below(std::uint32_t n) {
        return static_cast<std::uint32_t>(((Next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
    }

private:
    std::uint64_t state_;
};

}  // namespace sim
