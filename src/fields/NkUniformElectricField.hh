#ifndef NK_UNIFORMELECTRICFIELD_HH
#define NK_UNIFORMELECTRICFIELD_HH

#include "fields/NkElectricField.hh"
#include "host/NkTypes.hh"

// A constant electric field E with no magnetic part (units of
// host/NkTypes.hh: E in MeV per eplus per mm, so 1 megavolt/m = 0.001).
// Fills slots 0-2 with zeros and slots 3-5 with E.
class NkUniformElectricField : public NkElectricField {
 public:
  explicit NkUniformElectricField(Hep3Vector fieldVector);
  // From magnitude and polar angles (radians).  E < 0, theta outside [0, pi]
  // or phi outside [0, 2 pi] is a fatal report "GeomField0002"; should the
  // host return, the field is zero.
  NkUniformElectricField(double magnitude, double theta, double phi);
  NkUniformElectricField(const NkUniformElectricField&) = default;
  ~NkUniformElectricField() override;

  // Copies all six values.
  NkUniformElectricField& operator=(const NkUniformElectricField&) = default;

  // Writes slots 0-5; the point is not read.
  void GetFieldValue(const double point[4], double* field) const override;

 private:
  static constexpr int kValueCount = 6;  // B then E
  double fFieldValues[kValueCount];
};

#endif
