#ifndef NK_UNIFORMMAGFIELD_HH
#define NK_UNIFORMMAGFIELD_HH

#include "fields/NkMagneticField.hh"
#include "host/NkTypes.hh"

// A constant magnetic field B (CLHEP units, 1 tesla = 0.001).
class NkUniformMagField : public NkMagneticField {
 public:
  explicit NkUniformMagField(const Hep3Vector& fieldVector);
  // From magnitude and polar angles (radians).  B < 0, theta outside [0, pi]
  // or phi outside [0, 2 pi] is a fatal report "GeomField0002"; should the
  // host return, the field is zero.
  NkUniformMagField(double magnitude, double theta, double phi);
  NkUniformMagField(const NkUniformMagField&) = default;
  ~NkUniformMagField() override;

  NkUniformMagField& operator=(const NkUniformMagField& other);

  // Writes slots 0-2 only; the point is not read.
  void GetFieldValue(const double point[4], double* field) const override;

  Hep3Vector GetConstantFieldValue() const { return fFieldVector; }
  void SetFieldValue(const Hep3Vector& newFieldValue) {
    fFieldVector = newFieldValue;
  }

 private:
  Hep3Vector fFieldVector;
};

#endif
