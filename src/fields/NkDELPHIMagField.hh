#ifndef NK_DELPHIMAGFIELD_HH
#define NK_DELPHIMAGFIELD_HH

#include "fields/NkMagneticField.hh"

// A fixed solenoid field of a detector magnet, fitted by an expansion in
// the radius R and the axial coordinate Z (both in metres inside):
//   Bz = 1.2 T + sum_i c_i P_i(R, Z),   Br = sum_i c_i Q_i(R, Z),
// returned in CLHEP field units (host/NkTypes.hh) for a point in mm.  No
// parameters; time is not read.  The transverse components are Br x/R_s and
// Br y/R_s with the radius softened by 1 mm, R_s = sqrt(R^2 + 1 mm^2), so
// that they stay finite on the axis: within a few mm of it they are low by
// the factor R/R_s (1 % at 7 mm).
class NkDELPHIMagField : public NkMagneticField {
 public:
  NkDELPHIMagField();
  ~NkDELPHIMagField() override;

  // Writes slots 0-2 only.
  void GetFieldValue(const double point[4], double* field) const override;
};

#endif
