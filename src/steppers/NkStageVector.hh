#ifndef NK_STAGEVECTOR_HH
#define NK_STAGEVECTOR_HH

// The 3-vector arithmetic of the Runge-Kutta-Nystrom pairs' steps
// (NkEmbeddedNystrom43, NkEmbeddedNystrom53), included only by their
// sources: stages held in registers, fields and kept motion read one slot
// at a time, end states stored as pairs, and the unit direction restored
// without a square root on the step-to-step chain.

#include <cmath>
#include <cstring>

#include "equations/NkMag_EqRhs.hh"
#include "fields/NkField.hh"

namespace nk_stage {

inline double DistanceSq(const double a[3], const double b[3]) {
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

inline void Cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
inline double Dot(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A 3-vector kept in registers: the stages' arithmetic never goes through
// arrays in memory, whose scalar stores a paired load would have to wait
// for.
struct Vec3 {
  double x, y, z;
};
inline Vec3 operator+(const Vec3& a, const Vec3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(const Vec3& a, double s) {
  return {a.x * s, a.y * s, a.z * s};
}
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Dot(const Vec3& a, const Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 Load(const double a[3]) { return {a[0], a[1], a[2]}; }
// The same one slot at a time, for what the last step has just stored
// (the compiler may store a vector as a pair and a single, and a paired
// load across the two would wait for both stores to complete).
inline Vec3 LoadEach(const double a[3]) {
  const volatile double* slot = a;
  return {slot[0], slot[1], slot[2]};
}
inline void Store(const Vec3& v, double a[3]) {
  a[0] = v.x;
  a[1] = v.y;
  a[2] = v.z;
}
// Two 3-vectors into six consecutive slots, stored as three pairs from
// the first slot on: the pairs a copy of the array loads, and any one slot
// lies within one store.
typedef double SlotPair __attribute__((vector_size(2 * sizeof(double))));
inline void StoreSix(const Vec3& first, const Vec3& second, double a[6]) {
  const SlotPair pairs[3] = {{first.x, first.y},
                             {first.z, second.x},
                             {second.y, second.z}};
  std::memcpy(a, pairs, sizeof pairs);
}

// The field at (x, t), read one component at a time, as a field stores
// them: a wider load over two of them would wait for both stores to
// complete instead of taking their values from the store buffer.
inline Vec3 FieldAt(const NkMag_EqRhs* equation, const Vec3& x, double t) {
  const double point[4] = {x.x, x.y, x.z, t};
  // A field writes only the slots of its kind.
  double value[kMaxFieldComponents];
  value[0] = value[1] = value[2] = 0.0;
  equation->GetFieldValue(point, value);
  const volatile double* stored = value;
  return {stored[0], stored[1], stored[2]};
}

// Below this |u.u - 1| the two-term series 1 - d/2 + 3/8 d^2 gives
// 1/sqrt(1 + d) to within rounding (its remainder, 5/16 d^3, is below
// 1e-18); a step's u1 is that close to unit length unless the step turns
// by a large fraction of a radian.
constexpr double kSeriesNormLimit = 1e-6;
constexpr double kSeriesHalf = 0.5;
constexpr double kThreeEighths = 0.375;

// 1/|u| for |u|^2 = 1 + normExcess.  1 - d/2 and 3/8 d^2 are formed side
// by side: two roundings on the chain.
inline double InverseUnitNorm(double normExcess) {
  return std::fabs(normExcess) <= kSeriesNormLimit
             ? (1.0 - kSeriesHalf * normExcess) +
                   kThreeEighths * (normExcess * normExcess)
             : 1.0 / std::sqrt(1.0 + normExcess);
}

}  // namespace nk_stage

#endif
