#include "fields/NkMappedMagField.hh"

#include <climits>
#include <cmath>
#include <sstream>

#include "host/NkException.hh"

namespace {

// The lookups: file-local and forced inline, so that GetFieldValue is one
// function without calls (a call and its spills cost a third of a
// cylindrical lookup).  Each returns false for a point outside the grid (a
// NaN coordinate included), before reading the array.
#define NK_LOOKUP_INLINE [[gnu::always_inline]] inline

// The cell of the point, its offset into the values and the point's
// fractions across it; false outside the grid.  The value and its gradient
// are taken in the same cell.
template <int Axes = 3, class Grid>
NK_LOOKUP_INLINE bool LocateCell(const Grid& g, const double u[Axes],
                                 double t[Axes], std::ptrdiff_t& base) {
  for (int a = 0; a < Axes; ++a) {
    const double x = (u[a] - g.first[a]) * g.inverseSpacing[a];
    if (!(x >= 0.0 && x <= g.upper[a])) return false;
    std::ptrdiff_t cell = static_cast<std::ptrdiff_t>(x);
    cell = cell < g.lastCell[a] ? cell : g.lastCell[a];
    t[a] = x - static_cast<double>(cell);
    base += cell * g.stride[a];
  }
  return true;
}

template <class T, class Grid>
NK_LOOKUP_INLINE bool Trilinear(const Grid& g, const T* values, const double u[3], double b[3]) {
  double t[3];
  std::ptrdiff_t base = 0;
  if (!LocateCell(g, u, t, base)) return false;
  const std::ptrdiff_t sx = g.stride[0];
  const std::ptrdiff_t sy = g.stride[1];
  const std::ptrdiff_t sz = g.stride[2];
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

// The derivatives of the trilinear interpolant in the cell of the point:
// g[c][a] = d b_c / d u_a.
template <class T, class Grid>
NK_LOOKUP_INLINE bool TrilinearGradient(const Grid& g, const T* values, const double u[3],
                                        double grad[3][3]) {
  double t[3];
  std::ptrdiff_t base = 0;
  if (!LocateCell(g, u, t, base)) return false;
  const std::ptrdiff_t sx = g.stride[0];
  const std::ptrdiff_t sy = g.stride[1];
  const std::ptrdiff_t sz = g.stride[2];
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
    // Along z first, as the value, and the differences along z.
    const double c00 = v000 + t[2] * (v001 - v000);
    const double c01 = v010 + t[2] * (v011 - v010);
    const double c10 = v100 + t[2] * (v101 - v100);
    const double c11 = v110 + t[2] * (v111 - v110);
    const double d00 = v001 - v000;
    const double d01 = v011 - v010;
    const double d10 = v101 - v100;
    const double d11 = v111 - v110;
    const double c0 = c00 + t[1] * (c01 - c00);
    const double c1 = c10 + t[1] * (c11 - c10);
    const double e0 = d00 + t[1] * (d01 - d00);
    const double e1 = d10 + t[1] * (d11 - d10);
    const double dy0 = c01 - c00;
    const double dy1 = c11 - c10;
    grad[c][0] = (c1 - c0) * g.inverseSpacing[0];
    grad[c][1] = (dy0 + t[0] * (dy1 - dy0)) * g.inverseSpacing[1];
    grad[c][2] = (e0 + t[0] * (e1 - e0)) * g.inverseSpacing[2];
  }
  return true;
}

// Br, Bz (and Bphi) at (r, z) and their derivatives along r and z, of the
// bilinear interpolant in the cell the value uses.
template <int Components, class T, class Grid>
NK_LOOKUP_INLINE bool BilinearGradient(const Grid& g, const T* values, double r,
                                       double z, double b[3], double dr[3],
                                       double dz[3]) {
  const double u[2] = {r, z};
  double t[2];
  std::ptrdiff_t base = 0;
  if (!LocateCell<2>(g, u, t, base)) return false;
  const double tr = t[0];
  const double tz = t[1];
  const std::ptrdiff_t sr = g.stride[0];
  const std::ptrdiff_t sz = g.stride[1];
  const T* p = values + base;
  for (int c = 0; c < Components; ++c) {
    const double v00 = p[c];
    const double v01 = p[sz + c];
    const double v10 = p[sr + c];
    const double v11 = p[sr + sz + c];
    const double c0 = v00 + tz * (v01 - v00);
    const double c1 = v10 + tz * (v11 - v10);
    b[c] = c0 + tr * (c1 - c0);
    dr[c] = (c1 - c0) * g.inverseSpacing[0];
    const double e0 = v01 - v00;
    const double e1 = v11 - v10;
    dz[c] = (e0 + tr * (e1 - e0)) * g.inverseSpacing[1];
  }
  return true;
}

// Br, Bz (and Bphi, for Components 3) at (r, z): the value of
// BilinearGradient, whose derivatives, never read, the inlined code drops.
template <int Components, class T, class Grid>
NK_LOOKUP_INLINE bool Bilinear(const Grid& g, const T* values, double r, double z, double b[3]) {
  double dr[3], dz[3];
  return BilinearGradient<Components>(g, values, r, z, b, dr, dz);
}

// The derivatives g[c][a] = d B_c / d u_a of a cylindrical map's value at
// a point of its own frame (the value above: Bx = rho x - tau y,
// By = rho y + tau x, Bz, rho = Br / r, tau = Bphi / r).  On the axis rho
// and tau are taken as their limits dBr/dr and dBphi/dr, and dBz/dx and
// dBz/dy as 0, the derivatives of the value taken symmetrically about it;
// false (and zero) outside the grid.
template <class Grid>
NK_LOOKUP_INLINE bool CylindricalGradient(const Grid& g, bool azimuthal,
                                          const double u[3], double grad[3][3]) {
  const double r = std::sqrt(u[0] * u[0] + u[1] * u[1]);
  double b[3] = {}, dr[3] = {}, dz[3] = {};
  const bool inside =
      azimuthal
          ? (g.doubles ? BilinearGradient<3>(g, g.doubles, r, u[2], b, dr, dz)
                       : BilinearGradient<3>(g, g.floats, r, u[2], b, dr, dz))
          : (g.doubles ? BilinearGradient<2>(g, g.doubles, r, u[2], b, dr, dz)
                       : BilinearGradient<2>(g, g.floats, r, u[2], b, dr, dz));
  if (!inside) {
    for (int c = 0; c < 3; ++c) grad[c][0] = grad[c][1] = grad[c][2] = 0.0;
    return false;
  }
  // Slot 1 is Bz, slot 2 Bphi (zero without it).
  if (!(r > 0.0)) {
    grad[0][0] = dr[0];
    grad[0][1] = -dr[2];
    grad[1][0] = dr[2];
    grad[1][1] = dr[0];
    grad[0][2] = grad[1][2] = 0.0;
    grad[2][0] = grad[2][1] = 0.0;
    grad[2][2] = dz[1];
    return true;
  }
  const double inverse = 1.0 / r;
  const double cx = u[0] * inverse, cy = u[1] * inverse;
  const double rho = b[0] * inverse, tau = b[2] * inverse;
  // d rho / dr, d tau / dr, and the same along z.
  const double rhoR = (dr[0] - rho) * inverse, tauR = (dr[2] - tau) * inverse;
  const double rhoZ = dz[0] * inverse, tauZ = dz[2] * inverse;
  // d/dx = cx d/dr, d/dy = cy d/dr at fixed z.
  const double radialX = u[0] * rhoR - u[1] * tauR;  // d Bx / dr
  const double radialY = u[1] * rhoR + u[0] * tauR;  // d By / dr
  grad[0][0] = rho + cx * radialX;
  grad[0][1] = -tau + cy * radialX;
  grad[0][2] = u[0] * rhoZ - u[1] * tauZ;
  grad[1][0] = tau + cx * radialY;
  grad[1][1] = rho + cy * radialY;
  grad[1][2] = u[1] * rhoZ + u[0] * tauZ;
  grad[2][0] = cx * dr[1];
  grad[2][1] = cy * dr[1];
  grad[2][2] = dz[1];
  return true;
}

// The field in Cartesian components at a point of the map's own frame;
// false (and zero) outside the grid.
template <class Grid>
NK_LOOKUP_INLINE bool MapValue(const Grid& g, bool cartesian, bool azimuthal,
                               const double u[3], double b[3]) {
  if (cartesian) {
    const bool inside =
        g.doubles ? Trilinear(g, g.doubles, u, b) : Trilinear(g, g.floats, u, b);
    if (!inside) b[0] = b[1] = b[2] = 0.0;
    return inside;
  }
  const double r = std::sqrt(u[0] * u[0] + u[1] * u[1]);
  double rz[3];
  if (azimuthal) {
    const bool inside = g.doubles ? Bilinear<3>(g, g.doubles, r, u[2], rz)
                                  : Bilinear<3>(g, g.floats, r, u[2], rz);
    if (!inside) {
      b[0] = b[1] = b[2] = 0.0;
      return false;
    }
    // Br along (x, y) / r and Bphi along (-y, x) / r; both vanish on the
    // axis, where neither direction is defined.
    const double radial = r > 0.0 ? rz[0] / r : 0.0;
    const double turning = r > 0.0 ? rz[2] / r : 0.0;
    b[0] = radial * u[0] - turning * u[1];
    b[1] = radial * u[1] + turning * u[0];
    b[2] = rz[1];
    return true;
  }
  const bool inside = g.doubles ? Bilinear<2>(g, g.doubles, r, u[2], rz)
                                : Bilinear<2>(g, g.floats, r, u[2], rz);
  if (!inside) {
    b[0] = b[1] = b[2] = 0.0;
    return false;
  }
  const double radial = r > 0.0 ? rz[0] / r : 0.0;
  b[0] = radial * u[0];
  b[1] = radial * u[1];
  b[2] = rz[1];
  return true;
}

#undef NK_LOOKUP_INLINE

// Lookups outside the grid by the calling thread since its last reset.
thread_local long tOutsideLookups = 0;

// Warnings on the 1st, 10th, 100th, ... lookup outside: a track that
// leaves the map is told once, and one that stays outside is not flooded.
constexpr long kWarningRatio = 10;

}  // namespace

long NkMappedMagField::OutsideLookups() { return tOutsideLookups; }

void NkMappedMagField::ResetOutsideLookups() { tOutsideLookups = 0; }

void NkMappedMagField::NoteOutside(const double point[4]) const {
  const long count = ++tOutsideLookups;
  if (!fWarnOutside) return;
  long mark = 1;
  while (mark < count && mark <= LONG_MAX / kWarningRatio) mark *= kWarningRatio;
  if (mark != count) return;
  std::ostringstream message;
  message << "lookup " << count << " outside the map's grid on this thread, at ("
          << point[0] << ", " << point[1] << ", " << point[2]
          << ") mm: the field there is taken as zero";
  NkException("NkMappedMagField::GetFieldValue()", "GeomField1001", kNkWarning,
              message.str().c_str());
}

NkMappedMagField::NkMappedMagField(const NkFieldMap* map,
                                   const NkFieldMapPlacement& placement,
                                   bool ownsMap)
    : fMap(map), fOwnsMap(ownsMap), fCartesian(true), fAzimuthal(false), fPlain(false),
      fAnyMirror(false), fWarnOutside(false), fGrid(), fPlacement(placement) {
  fGrid.doubles = nullptr;
  fGrid.floats = nullptr;
  for (int a = 0; a < 3; ++a) {
    // Nothing is inside until a valid map is taken.
    fGrid.upper[a] = -1.0;
  }
  bool valid = map != nullptr && std::isfinite(placement.scale) &&
               std::isfinite(placement.offset.x()) &&
               std::isfinite(placement.offset.y()) &&
               std::isfinite(placement.offset.z());
  const bool cartesian =
      valid && map->Geometry() == NkFieldMapGeometry::kCartesian;
  for (int a = 0; a < 3 && valid; ++a) {
    const NkMapMirror m = placement.mirror[a];
    if (m == NkMapMirror::kNone) continue;
    if (m != NkMapMirror::kNormalEven && m != NkMapMirror::kNormalOdd) {
      valid = false;
    } else if (!cartesian) {
      valid = a == 2 && map->Axis(1).first >= 0.0;
    } else {
      valid = map->Axis(a).first >= 0.0;
    }
    fAnyMirror = true;
  }
  if (!valid) {
    NkException("NkMappedMagField::NkMappedMagField()", "GeomField0002",
                kNkFatal, "Invalid parameters.");
    // Nothing is read from the map (an owned map is still deleted).
    fAnyMirror = false;
    fPlain = true;
    return;
  }

  fCartesian = cartesian;
  fAzimuthal = map->Geometry() == NkFieldMapGeometry::kCylindricalWithAzimuthal;
  fPlain = !fAnyMirror && placement.scale == 1.0 &&
           placement.offset == Hep3Vector(0.0, 0.0, 0.0);
  fGrid.doubles = map->DoubleValues();
  fGrid.floats = map->FloatValues();
  std::ptrdiff_t stride = map->ComponentCount();
  for (int a = map->AxisCount() - 1; a >= 0; --a) {
    const NkFieldMapAxis& axis = map->Axis(a);
    fGrid.first[a] = axis.first;
    fGrid.inverseSpacing[a] = 1.0 / axis.spacing;
    fGrid.upper[a] = static_cast<double>(axis.count - 1);
    fGrid.lastCell[a] = static_cast<std::ptrdiff_t>(axis.count - 2);
    fGrid.stride[a] = stride;
    stride *= static_cast<std::ptrdiff_t>(axis.count);
  }
}

NkMappedMagField::~NkMappedMagField() {
  if (fOwnsMap) delete fMap;
}

void NkMappedMagField::GetFieldValue(const double point[4],
                                     double* field) const {
  if (!fPlain) {
    PlacedValue(point, field);
    return;
  }
  const double u[3] = {point[0], point[1], point[2]};
  double b[3];
  if (!MapValue(fGrid, fCartesian, fAzimuthal, u, b)) NoteOutside(point);
  field[0] = b[0];
  field[1] = b[1];
  field[2] = b[2];
}

void NkMappedMagField::PlacedValue(const double point[4], double* field) const {
  double u[3] = {point[0] - fPlacement.offset.x(),
                 point[1] - fPlacement.offset.y(),
                 point[2] - fPlacement.offset.z()};
  double sign[3] = {fPlacement.scale, fPlacement.scale, fPlacement.scale};
  for (int a = 0; a < 3 && fAnyMirror; ++a) {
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
  // A cylindrical map mirrors only z, so Bx and By share one sign, that of
  // Br and Bphi.
  double b[3];
  if (!MapValue(fGrid, fCartesian, fAzimuthal, u, b)) NoteOutside(point);
  field[0] = sign[0] * b[0];
  field[1] = sign[1] * b[1];
  field[2] = sign[2] * b[2];
}

bool NkMappedMagField::GetFieldGradient(const double point[4],
                                        double dBdx[3][3]) const {
  double u[3] = {point[0] - fPlacement.offset.x(),
                 point[1] - fPlacement.offset.y(),
                 point[2] - fPlacement.offset.z()};
  double sign[3] = {fPlacement.scale, fPlacement.scale, fPlacement.scale};
  // d u_a / d x_a: -1 on a mirrored axis where the point is reflected.
  double turn[3] = {1.0, 1.0, 1.0};
  for (int a = 0; a < 3 && fAnyMirror; ++a) {
    const NkMapMirror m = fPlacement.mirror[a];
    if (m == NkMapMirror::kNone || !(u[a] < 0.0)) continue;
    u[a] = -u[a];
    turn[a] = -1.0;
    if (m == NkMapMirror::kNormalOdd) {
      sign[a] = -sign[a];
    } else {
      for (int other = 0; other < 3; ++other) {
        if (other != a) sign[other] = -sign[other];
      }
    }
  }
  double g[3][3];
  bool inside = false;
  if (!fGrid.doubles && !fGrid.floats) {
    inside = false;
  } else if (!fCartesian) {
    inside = CylindricalGradient(fGrid, fAzimuthal, u, g);
  } else {
    inside = fGrid.doubles ? TrilinearGradient(fGrid, fGrid.doubles, u, g)
                           : TrilinearGradient(fGrid, fGrid.floats, u, g);
  }
  for (int c = 0; c < 3; ++c) {
    for (int d = 0; d < 3; ++d) {
      dBdx[c][d] = inside ? sign[c] * g[c][d] * turn[d] : 0.0;
    }
  }
  return true;
}
