#ifndef NK_DELPHIMAGFIELD_HH
#define NK_DELPHIMAGFIELD_HH

#include "fields/NkMagneticField.hh"
#include "host/NkTypes.hh"

// A fixed solenoid field of a detector magnet, fitted by an expansion in
// the radius R and the axial coordinate Z (both in metres inside):
//   Bz = 1.2 T + sum_i c_i P_i(R, Z),   Br = sum_i c_i Q_i(R, Z),
// returned in CLHEP field units (host/NkTypes.hh) for a point in mm.  No
// parameters; time is not read.  The transverse components are Br x/R_s and
// Br y/R_s with the radius softened by 1 mm, R_s = sqrt(R^2 + 1 mm^2), so
// that they stay finite on the axis: within a few mm of it they are low by
// the factor R/R_s (1 % at 7 mm).
//
// The fit describes the magnet within r <= 1.2 m, |z| <= 1.3 m: there its
// highest term stays below 2 % of the central field (the series has
// converged) and Bz lies between 1.0 and 1.7 T.  Beyond, the terms grow as
// the tenth power of the distance and the values stop being a magnet's
// (4.4 T at r = 2.5 m, z = 1.4 m; -4251 T on the axis at z = 5 m); the
// formula is evaluated there all the same, and a host asks Describes.

class NkDELPHIMagField : public NkMagneticField {
 public:
  static constexpr double kFitRadius = 1200.0;      // mm
  static constexpr double kFitHalfLength = 1300.0;  // mm

  NkDELPHIMagField();
  ~NkDELPHIMagField() override;

  // Whether the fit describes the magnet at the point (mm).
  static bool Describes(const Hep3Vector& point) {
    return point.perp2() <= kFitRadius * kFitRadius &&
           point.z() <= kFitHalfLength && point.z() >= -kFitHalfLength;
  }

  // Writes slots 0-2 only.
  void GetFieldValue(const double point[4], double* field) const override;
};

#endif
