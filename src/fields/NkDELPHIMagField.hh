#ifndef NK_DELPHIMAGFIELD_HH
#define NK_DELPHIMAGFIELD_HH

#include "fields/NkMagneticField.hh"

// A fixed solenoid field of a detector magnet, fitted by an expansion in
// the radius R and the axial coordinate Z (both in metres inside):
//   Bz = 1.2 T + sum_i c_i P_i(R, Z),   Br = sum_i c_i Q_i(R, Z),
// returned in CLHEP field units (host/NkTypes.hh) for a point in mm.  No
// parameters; time is not read.
class NkDELPHIMagField : public NkMagneticField {
 public:
  NkDELPHIMagField();
  ~NkDELPHIMagField() override;

  // Writes slots 0-2 only.
  void GetFieldValue(const double point[4], double* field) const override;
};

#endif
