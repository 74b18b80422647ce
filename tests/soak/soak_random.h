#pragma once
// The soak's source of randomness: one independent stream per run, so any
// run can be replayed on its own from the seed and its number.
#include <cmath>
#include <cstdint>
#include <random>

namespace halvor::soak {

class CSoakRandom {
 public:
  CSoakRandom(uint64_t seed, uint64_t run) {
    // seed_seq and mt19937_64 are specified to the bit by the standard; the
    // library's distributions are not, so the helpers below are our own.
    std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                      static_cast<uint32_t>(run), static_cast<uint32_t>(run >> 32)};
    engine_.seed(seq);
  }

  uint64_t Next() { return engine_(); }
  // Uniform in [0, n); 0 when n is 0. The modulo bias is far below anything a
  // soak can notice.
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
  // Uniform in [lo, hi].
  uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }
  // Spread evenly over orders of magnitude: as many tiny files as huge ones.
  uint32_t LogUniform(uint32_t lo, uint32_t hi) {
    double v =
        std::exp(std::log(double(lo)) + Unit() * (std::log(double(hi) + 1) - std::log(double(lo))));
    uint32_t n = static_cast<uint32_t>(v);
    return n < lo ? lo : (n > hi ? hi : n);
  }
  uint32_t Poisson(double mean) {
    // Knuth's method; the means here stay small.
    const double limit = std::exp(-mean);
    uint32_t k = 0;
    for (double p = Unit(); p > limit && k < 64; p *= Unit()) ++k;
    return k;
  }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace halvor::soak
