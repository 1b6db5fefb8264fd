#ifndef NK_UNIFORMGRAVITYFIELD_HH
#define NK_UNIFORMGRAVITYFIELD_HH

#include "fields/NkField.hh"
#include "host/NkTypes.hh"

// A constant gravitational field g, written to slots 0-2 for the gravity
// equation (equations/NkEqGravityField.hh).  That equation turns a value g
// into an acceleration of c_light * g for a slow particle: to get an
// acceleration A in mm/ns^2, give g = A / c_light (in 1/ns).  The field value
// is not the acceleration: the Earth's 9.81 m/s^2 downwards is
//   NkUniformGravityField(Hep3Vector(0, -9.81 * CLHEP::m / (CLHEP::s * CLHEP::s)
//                                          / CLHEP::c_light, 0)),
// a value of about -3.27e-17 per ns; handing it 9.81 m/s^2 itself gives a
// gravity 299.79 times too strong.
class NkUniformGravityField : public NkField {
 public:
  explicit NkUniformGravityField(Hep3Vector acceleration);
  // g along the y axis, with the sign given: (0, g, 0).
  explicit NkUniformGravityField(double g);
  NkUniformGravityField(const NkUniformGravityField&) = default;
  ~NkUniformGravityField() override;

  NkUniformGravityField& operator=(const NkUniformGravityField& other);

  // Writes slots 0-2 only; the point is not read.
  void GetFieldValue(const double point[4], double* field) const override;
  bool DoesFieldChangeEnergy() const override { return true; }

 private:
  Hep3Vector fFieldVector;
};

#endif
