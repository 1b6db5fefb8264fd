#include "fields/NkMappedMagField.hh"

#include <cmath>

#include "host/NkException.hh"

NkMappedMagField::NkMappedMagField(const NkFieldMap* map,
                                   const NkFieldMapPlacement& placement,
                                   bool ownsMap)
    : fMap(map), fOwnsMap(ownsMap), fDoubles(nullptr), fFloats(nullptr),
      fPlacement(placement), fCartesian(true),
      fAnyMirror(false) {
  for (int a = 0; a < 3; ++a) {
    fFirst[a] = 0.0;
    fInverseSpacing[a] = 0.0;
    // Nothing is inside until a valid map is taken.
    fUpper[a] = -1.0;
    fLastCell[a] = 0;
    fStride[a] = 0;
  }
  bool valid = map != nullptr && std::isfinite(placement.scale) &&
               std::isfinite(placement.offset.x()) &&
               std::isfinite(placement.offset.y()) &&
               std::isfinite(placement.offset.z());
  if (valid) {
    fCartesian = map->Geometry() == NkFieldMapGeometry::kCartesian;
    for (int a = 0; a < 3 && valid; ++a) {
      const NkMapMirror m = placement.mirror[a];
      if (m == NkMapMirror::kNone) continue;
      if (m != NkMapMirror::kNormalEven && m != NkMapMirror::kNormalOdd) {
        valid = false;
      } else if (!fCartesian) {
        valid = a == 2 && map->Axis(1).first >= 0.0;
      } else {
        valid = map->Axis(a).first >= 0.0;
      }
      fAnyMirror = true;
    }
  }
  if (!valid) {
    NkException("NkMappedMagField::NkMappedMagField()", "GeomField0002",
                kNkFatal, "Invalid parameters.");
    // Nothing is read from the map (an owned map is still deleted).
    fCartesian = true;
    fAnyMirror = false;
    return;
  }

  fDoubles = map->DoubleValues();
  fFloats = map->FloatValues();
  // Map axes onto the slots used by the lookups: Cartesian (x, y, z),
  // cylindrical (r, z) in slots 0 and 1.
  const int axes = map->AxisCount();
  const std::ptrdiff_t components = map->ComponentCount();
  std::ptrdiff_t stride = components;
  for (int a = axes - 1; a >= 0; --a) {
    const NkFieldMapAxis& axis = map->Axis(a);
    fFirst[a] = axis.first;
    fInverseSpacing[a] = 1.0 / axis.spacing;
    fUpper[a] = static_cast<double>(axis.count - 1);
    fLastCell[a] = static_cast<std::ptrdiff_t>(axis.count - 2);
    fStride[a] = stride;
    stride *= static_cast<std::ptrdiff_t>(axis.count);
  }
}

NkMappedMagField::~NkMappedMagField() {
  if (fOwnsMap) delete fMap;
}

template <class T>
bool NkMappedMagField::Cartesian(const T* values, const double u[3],
                                 double b[3]) const {
  double t[3];
  std::ptrdiff_t base = 0;
  for (int a = 0; a < 3; ++a) {
    const double g = (u[a] - fFirst[a]) * fInverseSpacing[a];
    // Written so that a NaN coordinate is outside too.
    if (!(g >= 0.0 && g <= fUpper[a])) return false;
    std::ptrdiff_t cell = static_cast<std::ptrdiff_t>(g);
    if (cell > fLastCell[a]) cell = fLastCell[a];
    t[a] = g - static_cast<double>(cell);
    base += cell * fStride[a];
  }
  const std::ptrdiff_t sx = fStride[0];
  const std::ptrdiff_t sy = fStride[1];
  const std::ptrdiff_t sz = fStride[2];
  const T* p = values + base;
  for (int c = 0; c < 3; ++c) {
    const double v000 = p[c];
    const double v001 = p[sz + c];
    const double v010 = p[sy + c];
    const double v011 = p[sy + sz + c];
    const double v100 = p[sx + c];
    const double v101 = p[sx + sz + c];
    const double v110 = p[sx + sy + c];
    const double v111 = p[sx + sy + sz + c];
    const double c00 = v000 + t[2] * (v001 - v000);
    const double c01 = v010 + t[2] * (v011 - v010);
    const double c10 = v100 + t[2] * (v101 - v100);
    const double c11 = v110 + t[2] * (v111 - v110);
    const double c0 = c00 + t[1] * (c01 - c00);
    const double c1 = c10 + t[1] * (c11 - c10);
    b[c] = c0 + t[0] * (c1 - c0);
  }
  return true;
}

template <class T>
bool NkMappedMagField::Cylindrical(const T* values, double r, double z,
                                   double b[2]) const {
  const double gr = (r - fFirst[0]) * fInverseSpacing[0];
  const double gz = (z - fFirst[1]) * fInverseSpacing[1];
  if (!(gr >= 0.0 && gr <= fUpper[0] && gz >= 0.0 && gz <= fUpper[1])) {
    return false;
  }
  std::ptrdiff_t ir = static_cast<std::ptrdiff_t>(gr);
  std::ptrdiff_t iz = static_cast<std::ptrdiff_t>(gz);
  if (ir > fLastCell[0]) ir = fLastCell[0];
  if (iz > fLastCell[1]) iz = fLastCell[1];
  const double tr = gr - static_cast<double>(ir);
  const double tz = gz - static_cast<double>(iz);
  const std::ptrdiff_t sr = fStride[0];
  const std::ptrdiff_t sz = fStride[1];
  const T* p = values + ir * sr + iz * sz;
  for (int c = 0; c < 2; ++c) {
    const double v00 = p[c];
    const double v01 = p[sz + c];
    const double v10 = p[sr + c];
    const double v11 = p[sr + sz + c];
    const double c0 = v00 + tz * (v01 - v00);
    const double c1 = v10 + tz * (v11 - v10);
    b[c] = c0 + tr * (c1 - c0);
  }
  return true;
}

void NkMappedMagField::GetFieldValue(const double point[4],
                                     double* field) const {
  double u[3] = {point[0] - fPlacement.offset.x(),
                 point[1] - fPlacement.offset.y(),
                 point[2] - fPlacement.offset.z()};
  double sign[3] = {fPlacement.scale, fPlacement.scale, fPlacement.scale};
  if (fAnyMirror) {
    for (int a = 0; a < 3; ++a) {
      const NkMapMirror m = fPlacement.mirror[a];
      if (m == NkMapMirror::kNone || !(u[a] < 0.0)) continue;
      u[a] = -u[a];
      if (m == NkMapMirror::kNormalOdd) {
        sign[a] = -sign[a];
      } else {
        for (int other = 0; other < 3; ++other) {
          if (other != a) sign[other] = -sign[other];
        }
      }
    }
  }

  if (fCartesian) {
    double b[3];
    const bool inside =
        fDoubles ? Cartesian(fDoubles, u, b) : Cartesian(fFloats, u, b);
    if (!inside) {
      field[0] = field[1] = field[2] = 0.0;
      return;
    }
    field[0] = sign[0] * b[0];
    field[1] = sign[1] * b[1];
    field[2] = sign[2] * b[2];
    return;
  }

  const double r = std::sqrt(u[0] * u[0] + u[1] * u[1]);
  double b[2];
  const bool inside = fDoubles ? Cylindrical(fDoubles, r, u[2], b)
                               : Cylindrical(fFloats, r, u[2], b);
  if (!inside) {
    field[0] = field[1] = field[2] = 0.0;
    return;
  }
  // sign[0] == sign[1] here: only z is mirrored in a cylindrical map.
  const double radial = r > 0.0 ? sign[0] * b[0] / r : 0.0;
  field[0] = radial * u[0];
  field[1] = radial * u[1];
  field[2] = sign[2] * b[1];
}
