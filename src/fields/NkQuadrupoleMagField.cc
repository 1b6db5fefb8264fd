#include "fields/NkQuadrupoleMagField.hh"

#include "host/NkException.hh"

namespace {
// The orientation of every lens built without one.
const HepRotation IdentityMatrix;
}  // namespace

NkQuadrupoleMagField::NkQuadrupoleMagField(double gradient)
    : fFieldGradient(gradient),
      fCentre(0.0, 0.0, 0.0),
      fRotation(&IdentityMatrix) {}

NkQuadrupoleMagField::NkQuadrupoleMagField(double gradient, Hep3Vector centre,
                                           HepRotation* rotation)
    : fFieldGradient(gradient), fCentre(centre), fRotation(rotation) {
  if (rotation == nullptr) {
    NkException("NkQuadrupoleMagField::NkQuadrupoleMagField()", "GeomField0002",
                kNkFatal, "The rotation must not be null.");
    fRotation = &IdentityMatrix;
  }
}

NkQuadrupoleMagField::~NkQuadrupoleMagField() = default;

void NkQuadrupoleMagField::GetFieldValue(const double point[4],
                                         double* field) const {
  const HepRotation& r = *fRotation;
  const double dx = point[0] - fCentre.x();
  const double dy = point[1] - fCentre.y();
  const double dz = point[2] - fCentre.z();

  // Into the lens frame by the inverse (transposed) rotation.
  const double xl = (dx * r.xx() + dy * r.yx()) + dz * r.zx();
  const double yl = (dx * r.xy() + dy * r.yy()) + dz * r.zy();

  const double bxl = yl * fFieldGradient;
  const double byl = xl * fFieldGradient;

  // Back to the global frame by the rotation itself, so that rolling the
  // lens about its axis turns its field with it.
  field[0] = (r.xx() * bxl + r.xy() * byl) + r.xz() * 0.0;
  field[1] = (r.yx() * bxl + r.yy() * byl) + r.yz() * 0.0;
  field[2] = (r.zx() * bxl + r.zy() * byl) + r.zz() * 0.0;
}

bool NkQuadrupoleMagField::GetFieldGradient(const double /*point*/[4],
                                            double dBdx[3][3]) const {
  const HepRotation& r = *fRotation;
  // The lens's x and y axes in the global frame: the rotation's first two
  // columns.
  const double ex[3] = {r.xx(), r.yx(), r.zx()};
  const double ey[3] = {r.xy(), r.yy(), r.zy()};
  for (int c = 0; c < 3; ++c) {
    for (int d = 0; d < 3; ++d) {
      dBdx[c][d] = fFieldGradient * (ex[c] * ey[d] + ey[c] * ex[d]);
    }
  }
  return true;
}
