#ifndef NK_TIMEREFERENCE_TEST_HH
#define NK_TIMEREFERENCE_TEST_HH

// An integration of the equations of motion in time, written from the
// textbook forms and independent of the library's equations along the
// path, for the tests that compare with it.  Uniform fields; momentum is
// momentum times c [MeV], units of host/NkTypes.hh.
//   dx/dt = v,   ds/dt = |v|,   dtau/dt = 1/gamma,
//   charge:    dp/dt = q c (E + v x B),
//   monopole:  dp/dt = g' c^2 (B - v x E / c^2),   g' = g / (2 alpha),
//   gravity:   dp/dt = m g   (g the field value, 1/ns),
// and for a charge the spin (Jackson 11.170, with the electric-dipole term
// of Fukuyama and Silenko, Int. J. Mod. Phys. A 28 (2013) 1350147):
//   dS/dt = (q c^2 / m) S x [ (a + 1/gamma) B
//                             - a gamma/(gamma+1) (beta.B) beta
//                             - (a + 1/(gamma+1)) beta x e
//                             + (eta/2) (e + beta x B
//                                        - gamma/(gamma+1) (beta.e) beta) ],
//   e = E / c.

#include "host/NkTypes.hh"

namespace nktest {

enum class TimeReferenceForce { kCharge, kMonopole, kGravity };

struct TimeReferenceParticle {
  TimeReferenceForce force;
  double charge;  // eplus, or the magnetic charge of a monopole
  double mass;    // MeV
  double anomaly;
  double eta;     // electric-dipole coupling
};

struct TimeReferenceState {
  Hep3Vector x, p, S;
  double s, tau;
};

// The state after a time T, from `steps` classical RK4 steps.  B and E
// are the uniform fields (for gravity, B holds g).
TimeReferenceState IntegrateInTime(const TimeReferenceState& start,
                                   const TimeReferenceParticle& particle,
                                   const Hep3Vector& B, const Hep3Vector& E,
                                   double T, int steps);

}  // namespace nktest

#endif
