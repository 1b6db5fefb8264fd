/*
 * Advances position, momentum, spin, path length and proper time together through uniform fields
 * with fixed RK4 steps in time. Rate returns the time derivatives in the same struct as the state,
 * so Add can form the trial states between the stages and the final sum can treat the members
 * alike.
 */
#include "support/NkTimeReference.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

namespace nktest {

namespace {

const double c = CLHEP::c_light;

TimeReferenceState Rate(const TimeReferenceState& m,
                        const TimeReferenceParticle& k, const Hep3Vector& B,
                        const Hep3Vector& E) {
  // The momentum is already times c, so W is the total energy in MeV. The mass must be nonzero,
  // because gamma divides by it.
  const double W = std::sqrt(m.p.mag2() + k.mass * k.mass);
  const double gamma = W / k.mass;
  const Hep3Vector beta = m.p / W;
  const Hep3Vector v = c * beta;
  // In member order x, p, S, s, tau. Momentum and spin rates start at zero; only the charge case
  // sets the spin's, so the other forces leave the spin constant.
  TimeReferenceState rate{v, Hep3Vector(), Hep3Vector(), v.mag(), 1.0 / gamma};
  switch (k.force) {
    case TimeReferenceForce::kCharge: {
      rate.p = k.charge * c * (E + v.cross(B));
      const Hep3Vector e = E / c;
      const double a = k.anomaly;
      const Hep3Vector magnetic =
          (a + 1.0 / gamma) * B -
          (a * gamma / (gamma + 1.0)) * beta.dot(B) * beta -
          (a + 1.0 / (gamma + 1.0)) * beta.cross(e);
      const Hep3Vector dipole =
          0.5 * k.eta *
          (e + beta.cross(B) - (gamma / (gamma + 1.0)) * beta.dot(e) * beta);
      // A cross product with S is normal to S, so the exact motion turns the spin without changing
      // its length.
      rate.S = (k.charge * c * c / k.mass) * m.S.cross(magnetic + dipole);
      break;
    }
    case TimeReferenceForce::kMonopole:
      rate.p = (k.charge / (2.0 * CLHEP::fine_structure_const)) * c * c *
               (B - v.cross(E) / (c * c));
      break;
    case TimeReferenceForce::kGravity:
      rate.p = k.mass * B;
      break;
  }
  return rate;
}

TimeReferenceState Add(const TimeReferenceState& m,
                       const TimeReferenceState& d, double h) {
  // Builds a new state and leaves m as it was, so all four stages of a step start from the same
  // point.
  return {m.x + h * d.x, m.p + h * d.p, m.S + h * d.S, m.s + h * d.s,
          m.tau + h * d.tau};
}

}  // namespace

TimeReferenceState IntegrateInTime(const TimeReferenceState& start,
                                   const TimeReferenceParticle& particle,
                                   const Hep3Vector& B, const Hep3Vector& E,
                                   double T, int steps) {
  TimeReferenceState m = start;
  // A negative T gives a negative h and integrates backward.
  const double h = T / steps;
  for (int i = 0; i < steps; ++i) {
    const TimeReferenceState k1 = Rate(m, particle, B, E);
    const TimeReferenceState k2 = Rate(Add(m, k1, 0.5 * h), particle, B, E);
    const TimeReferenceState k3 = Rate(Add(m, k2, 0.5 * h), particle, B, E);
    const TimeReferenceState k4 = Rate(Add(m, k3, h), particle, B, E);
    // The weights 1, 2, 2, 1 add up to 6, so a constant rate advances its member by h times that
    // rate.
    const double h6 = h / 6.0;
    m.x += h6 * (k1.x + 2.0 * k2.x + 2.0 * k3.x + k4.x);
    m.p += h6 * (k1.p + 2.0 * k2.p + 2.0 * k3.p + k4.p);
    m.S += h6 * (k1.S + 2.0 * k2.S + 2.0 * k3.S + k4.S);
    m.s += h6 * (k1.s + 2.0 * k2.s + 2.0 * k3.s + k4.s);
    m.tau += h6 * (k1.tau + 2.0 * k2.tau + 2.0 * k3.tau + k4.tau);
  }
  return m;
}

}  // namespace nktest
