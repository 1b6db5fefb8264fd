#ifndef NK_FUZZINPUT_HH
#define NK_FUZZINPUT_HH

// Turns the fuzzer's bytes into the values a host could pass: doubles drawn
// mostly from a table of awkward values (zero, signed zero, tiny, huge,
// denormal, infinite, not a number) or from a moderate range over many
// decades, and small integers.  Reading past the end gives zeros, so that
// every input decodes into a complete run.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

class NkFuzzInput {
 public:
  NkFuzzInput(const std::uint8_t* data, std::size_t size)
      : fData(data), fSize(size) {}

  bool Empty() const { return fPosition >= fSize; }

  std::uint8_t Byte() { return Empty() ? 0 : fData[fPosition++]; }

  // An index below count (count > 0).
  int Choice(int count) { return Byte() % count; }

  bool Flag() { return (Byte() & 1) != 0; }

  double Double() {
    const std::uint8_t selector = Byte();
    if (selector < kTableSelectors) {
      return kSpecialValues[selector % kSpecialCount];
    }
    if (selector < kModerateSelectors) {
      // Mantissa in [-1, 1) from two bytes, times a power of ten.
      const std::int16_t raw =
          static_cast<std::int16_t>((Byte() << 8) | Byte());
      const int exponent = Byte() % kDecades - kDecades / 2;
      return (raw / kMantissaScale) * std::pow(10.0, exponent);
    }
    std::uint8_t bytes[sizeof(double)] = {};
    for (std::uint8_t& b : bytes) b = Byte();
    double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

 private:
  // Selectors below this pick a special value, below the next a moderate
  // one; the rest take eight raw bytes.
  static constexpr std::uint8_t kTableSelectors = 128;
  static constexpr std::uint8_t kModerateSelectors = 224;
  static constexpr double kMantissaScale = 32768.0;
  static constexpr int kDecades = 17;  // 1e-8 .. 1e8

  static constexpr double kSpecialValues[] = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      0.5,
      2.0,
      10.0,
      100.0,
      1000.0,
      1.0e-3,  // one tesla in field units; also a metre's thousandth
      1.0e-5,
      1.0e-6,
      1.0e-12,
      1.0e-300,
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::min(),
      1.0e6,
      1.0e12,
      1.0e300,
      std::numeric_limits<double>::max(),
      -std::numeric_limits<double>::max(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      0.25,
      0.999,
      938.272,  // a proton's mass in MeV
      0.511,    // an electron's
      3.141592653589793,
      -1.0e-6,
      -1000.0,
      0.1,
  };
  static constexpr int kSpecialCount =
      sizeof(kSpecialValues) / sizeof(kSpecialValues[0]);

  const std::uint8_t* fData;
  std::size_t fSize;
  std::size_t fPosition = 0;
};

#endif
