#ifndef NK_LORENTZREFERENCE_HH
#define NK_LORENTZREFERENCE_HH

// An independent reference for tracks in static fields: the textbook
// Lorentz equations in the laboratory time t,
//   dx/dt = v = c P / W,   dP/dt = q c (E + v x B),   ds/dt = |v|,
// with P the momentum times c [MeV], W = sqrt(P^2 + m^2), q in units of
// eplus, c = c_light [mm/ns] and E, B in CLHEP field units, integrated by
// Gragg-Bulirsch-Stoer extrapolation (the modified midpoint rule at
// 2, 4, ..., 16 substeps, extrapolated in h^2 to order 16) with step
// control at a relative tolerance of 1e-13 per unit length.  It shares no
// code with the library's steppers or driver.
//
// A field may be given in pieces (a map's cells, the elements of a lattice),
// each a smooth function that extends beyond its box: steps end exactly on a
// box's faces, so the high order holds across edges and kinks.

#include <limits>

#include "host/NkTypes.hh"

namespace nktest {

// One box of a piecewise field: an index per axis (meaningful only to the
// field) and the faces; infinite bounds where the piece is unbounded.
struct ReferencePiece {
  int index[3] = {0, 0, 0};
  double lower[3] = {-std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()};
  double upper[3] = {std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity()};
};

class PiecewiseField {
 public:
  virtual ~PiecewiseField() = default;
  // The piece holding x; a point on a face belongs to the piece that the
  // velocity v enters.
  virtual ReferencePiece PieceAt(const double x[3], const double v[3]) const {
    (void)x;
    (void)v;
    return ReferencePiece();
  }
  // The smooth field of `piece` at x, also outside the piece's box.
  virtual void Value(const ReferencePiece& piece, const double x[3],
                     double B[3], double E[3]) const = 0;
  // Longest path of one reference step in this field [mm].
  virtual double LongestStep() const { return 50.0; }
};

struct ReferenceEnd {
  Hep3Vector position;  // mm
  Hep3Vector momentum;  // MeV
  double time = 0.0;    // ns of flight
  long steps = 0;       // accepted extrapolation steps
};

// The state after a path length `length` [mm] of a particle of charge
// `charge` [eplus] and mass `mass` [MeV] that starts at `position` with
// momentum `momentum`.
ReferenceEnd IntegrateLorentz(const PiecewiseField& field, double charge,
                              double mass, const Hep3Vector& position,
                              const Hep3Vector& momentum, double length);

}  // namespace nktest

#endif
