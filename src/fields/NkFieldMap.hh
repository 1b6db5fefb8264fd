#ifndef NK_FIELDMAP_HH
#define NK_FIELDMAP_HH

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fields/NkField.hh"

class NkFieldMapReport;

// How the nodes of a map are laid out.  A Cartesian map has the axes x, y,
// z and three components (Bx, By, Bz) per node; a cylindrical map has the
// axes r, z and two components (Br, Bz) per node and describes a field that
// is symmetric about the z axis; one with the azimuthal component has
// three (Br, Bz, Bphi), Bphi along z x r (a field that turns about the
// axis, as around a current along it).
enum class NkFieldMapGeometry {
  kCartesian = 0,
  kCylindrical = 1,
  kCylindricalWithAzimuthal = 2
};

// One axis of a regular grid: count nodes at first + i * spacing (mm),
// i = 0 .. count - 1.
struct NkFieldMapAxis {
  std::int64_t count = 0;
  double first = 0.0;
  double spacing = 0.0;
  double Last() const { return first + static_cast<double>(count - 1) * spacing; }
};

// Field values on a regular grid, in one contiguous array: node after node,
// the components of a node next to each other, the last axis running
// fastest (Cartesian: index ((ix * ny + iy) * nz + iz) * 3 + c; cylindrical:
// (ir * nz + iz) * 2 + c, or * 3 with Bphi).  Coordinates are in mm, values in the library's
// field units (host/NkTypes.hh).  Values are stored as double, or as float
// on request (half the memory; the interpolation error of a map is far
// larger than float rounding).
//
// A map is filled once, by Sample or by NkFieldMapFile, and is immutable
// afterwards: every thread may read one map at the same time without locks.
// The map owns its array.  Copying is not allowed (a map is large); share
// it through a pointer.
class NkFieldMap {
 public:
  static constexpr int kMaxAxes = 3;
  // Interpolation needs two nodes on every axis.
  static constexpr std::int64_t kMinNodesPerAxis = 2;
  // More nodes per axis are refused whatever the memory: keeps every index
  // product far from overflowing.
  static constexpr std::int64_t kMaxNodesPerAxis = std::int64_t(1) << 24;
  // Node values beyond this magnitude (library units; 1e103 tesla) are
  // refused as not finite: far above any physical field, and small enough
  // that interpolating between two of them cannot overflow.
  static constexpr double kLargestValue = 1e100;
  static bool Acceptable(double value) { return std::fabs(value) <= kLargestValue; }

  ~NkFieldMap();
  NkFieldMap(const NkFieldMap&) = delete;
  NkFieldMap& operator=(const NkFieldMap&) = delete;

  // Samples a field at every node of the grid (axes: x, y, z or r, z).  A
  // cylindrical map takes the field at (r, 0, z): Br = Bx and Bphi = By
  // there.  Returns
  // nullptr with the problem in report when the grid is invalid or does not
  // fit in memory, or when the field gives a value that is not finite.  The
  // caller deletes the map.
  static NkFieldMap* Sample(const NkField& field, NkFieldMapGeometry geometry,
                            const NkFieldMapAxis axes[], bool singlePrecision,
                            NkFieldMapReport& report);

  // Checks a grid before any storage is made: counts, finite edges and
  // spacings, r >= 0 for cylindrical maps, and the storage against the
  // memory of the machine.  Returns false with the problem in report
  // (field file and position are left to the caller) and, when given, the
  // axis at fault in failingAxis.
  static bool CheckGrid(NkFieldMapGeometry geometry, const NkFieldMapAxis axes[],
                        bool singlePrecision, NkFieldMapReport& report,
                        int* failingAxis = nullptr);

  NkFieldMapGeometry Geometry() const { return fGeometry; }
  int AxisCount() const { return AxesOf(fGeometry); }
  int ComponentCount() const { return ComponentsOf(fGeometry); }
  const NkFieldMapAxis& Axis(int i) const { return fAxes[i]; }
  std::size_t NodeCount() const { return fNodeCount; }
  std::size_t ValueCount() const { return fNodeCount * ComponentCount(); }
  std::size_t StorageBytes() const;
  bool SinglePrecision() const { return fFloatValues != nullptr; }

  // The array; exactly one of the two is not null.
  const double* DoubleValues() const { return fDoubleValues; }
  const float* FloatValues() const { return fFloatValues; }
  double Value(std::size_t i) const {
    return fDoubleValues ? fDoubleValues[i] : fFloatValues[i];
  }

  static int AxesOf(NkFieldMapGeometry geometry) {
    return geometry == NkFieldMapGeometry::kCartesian ? 3 : 2;
  }
  static int ComponentsOf(NkFieldMapGeometry geometry) {
    return geometry == NkFieldMapGeometry::kCylindrical ? 2 : 3;
  }
  static bool IsCylindrical(NkFieldMapGeometry geometry) {
    return geometry != NkFieldMapGeometry::kCartesian;
  }

 private:
  friend class NkFieldMapFile;
  friend class NkFieldMapBinaryReader;
  friend class NkFieldMapTextParser;

  // An empty map of a checked grid; nullptr when the storage cannot be
  // had.  Only the filling code writes the values.
  static NkFieldMap* Allocate(NkFieldMapGeometry geometry,
                              const NkFieldMapAxis axes[], bool singlePrecision,
                              NkFieldMapReport& report);
  NkFieldMap(NkFieldMapGeometry geometry, const NkFieldMapAxis axes[]);

  NkFieldMapGeometry fGeometry;
  NkFieldMapAxis fAxes[kMaxAxes];
  std::size_t fNodeCount;
  double* fDoubleValues;
  float* fFloatValues;
};

#endif
