#ifndef NK_QUADRUPOLEMAGFIELD_HH
#define NK_QUADRUPOLEMAGFIELD_HH

#include "fields/NkMagneticField.hh"
#include "host/NkTypes.hh"

// The field of an ideal quadrupole lens placed at a centre c with a
// rotation R (lens frame to global frame):
//   B(x) = R Bl(R^-1 (x - c)),  Bl(xl, yl, zl) = (G yl, G xl, 0),
// G the gradient in CLHEP field units per mm (host/NkTypes.hh).  Time is
// not read.
//
// The rotation is only pointed to: it is never copied or deleted and must
// outlive the field.  Lenses built without a rotation share one identity.
class NkQuadrupoleMagField : public NkMagneticField {
 public:
  explicit NkQuadrupoleMagField(double gradient);
  // A null rotation is a fatal report "GeomField0002"; should the host
  // return, the lens is not rotated.
  NkQuadrupoleMagField(double gradient, Hep3Vector centre,
                       HepRotation* rotation);
  ~NkQuadrupoleMagField() override;

  // Writes slots 0-2 only.
  void GetFieldValue(const double point[4], double* field) const override;
  // dB/dx = G R (e_x e_y^T + e_y e_x^T) R^-1, the same everywhere.
  bool GetFieldGradient(const double point[4],
                        double dBdx[3][3]) const override;

 private:
  double fFieldGradient;
  Hep3Vector fCentre;
  const HepRotation* fRotation;
};

#endif
