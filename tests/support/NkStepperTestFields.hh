#ifndef NK_STEPPERTESTFIELDS_HH
#define NK_STEPPERTESTFIELDS_HH

// Test fields and an array form of the exact helix for the stepper tests.

#include <vector>

#include "fields/NkMagneticField.hh"
#include "host/NkTypes.hh"

namespace nktest {

// Position and momentum (slots 0-5 of yOut) after a path length s of a
// particle of the given charge (units of eplus) that starts at slots 0-5 of
// y0 in the uniform field B (HelixReference on state arrays).
void ExactHelix(const double y0[], const Hep3Vector& B, double charge, double s,
                double yOut[]);

// Radius of the projected circle [mm] of a momentum p [MeV] in B.
double GyrationRadius(const Hep3Vector& p, const Hep3Vector& B, double charge);

// A field that is uniform along z and has a quadrupole-like transverse part:
// B = (g y, g x, bz).  Free of divergence and curl.
class QuadrupoleTestField : public NkMagneticField {
 public:
  QuadrupoleTestField(double gradient, double bz)
      : fGradient(gradient), fBz(bz) {}
  void GetFieldValue(const double point[4], double* field) const override {
    field[0] = fGradient * point[1];
    field[1] = fGradient * point[0];
    field[2] = fBz;
  }

 private:
  double fGradient;
  double fBz;
};

// A uniform field that records the time coordinate of every point at which
// it is asked.
class TimeRecordingField : public NkMagneticField {
 public:
  explicit TimeRecordingField(const Hep3Vector& B) : fField(B) {}
  void GetFieldValue(const double point[4], double* field) const override {
    times.push_back(point[3]);
    field[0] = fField.x();
    field[1] = fField.y();
    field[2] = fField.z();
  }
  mutable std::vector<double> times;

 private:
  Hep3Vector fField;
};

}  // namespace nktest

#endif
