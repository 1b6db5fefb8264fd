/*
 * Builds a field map by checking a grid, obtaining storage for it and sampling a field at its
 * nodes. Sample calls Allocate, which calls CheckGrid, so nothing is allocated for a refused grid.
 * A failure is described in the caller's report and yields a null pointer, never a partly filled
 * map. The values lie in one flat array, either float or double, and the pointer that is set tells
 * which.
 */
#include "fields/NkFieldMap.hh"

#include <algorithm>
#include <cmath>
#include <new>
#include <sstream>

#include "fields/NkFieldMapReport.hh"
#include "host/NkAvailableMemory.hh"

namespace {

const char* AxisName(NkFieldMapGeometry geometry, int axis) {
  static const char* const cartesian[] = {"x", "y", "z"};
  static const char* const cylindrical[] = {"r", "z"};
  return geometry == NkFieldMapGeometry::kCartesian ? cartesian[axis]
                                                    : cylindrical[axis];
}

}  // namespace

// Multiplies the node counts without an overflow check, so it relies on CheckGrid having accepted
// the axes. Axes the geometry does not use keep their default value.
NkFieldMap::NkFieldMap(NkFieldMapGeometry geometry, const NkFieldMapAxis axes[])
    : fGeometry(geometry), fNodeCount(1), fDoubleValues(nullptr),
      fFloatValues(nullptr) {
  for (int i = 0; i < kMaxAxes; ++i) fAxes[i] = NkFieldMapAxis();
  for (int i = 0; i < AxesOf(geometry); ++i) {
    fAxes[i] = axes[i];
    fNodeCount *= static_cast<std::size_t>(axes[i].count);
  }
}

NkFieldMap::~NkFieldMap() {
  // At most one of the two arrays exists; delete[] on the null one does nothing.
  delete[] fDoubleValues;
  delete[] fFloatValues;
}

std::size_t NkFieldMap::StorageBytes() const {
  return ValueCount() * (fFloatValues ? sizeof(float) : sizeof(double));
}

// Tests the axes in order and stops at the first bad one. failingAxis, if given, is meaningful
// only when the result is false: after success it holds the last axis examined.
bool NkFieldMap::CheckGrid(NkFieldMapGeometry geometry,
                           const NkFieldMapAxis axes[], bool singlePrecision,
                           NkFieldMapReport& report, int* failingAxis) {
  if (failingAxis) *failingAxis = 0;
  if (geometry != NkFieldMapGeometry::kCartesian &&
      geometry != NkFieldMapGeometry::kCylindrical &&
      geometry != NkFieldMapGeometry::kCylindricalWithAzimuthal) {
    report.Set(NkFieldMapReport::kBadGrid, "unknown geometry");
    return false;
  }
  const std::uint64_t valueBytes = singlePrecision ? sizeof(float) : sizeof(double);
  // What this process can still obtain, not what the machine has.
  std::string bound;
  const std::uint64_t limit = NkAvailableMemory::Bytes(&bound);
  std::uint64_t bytes = valueBytes * ComponentsOf(geometry);
  for (int i = 0; i < AxesOf(geometry); ++i) {
    const NkFieldMapAxis& a = axes[i];
    if (failingAxis) *failingAxis = i;
    std::ostringstream what;
    what << "axis " << AxisName(geometry, i) << ": ";
    if (a.count < kMinNodesPerAxis) {
      what << a.count << " nodes, at least " << kMinNodesPerAxis << " needed";
      report.Set(NkFieldMapReport::kBadGrid, what.str());
      return false;
    }
    // Finite inputs can still overflow to infinity in Last(), so the far end is tested as well.
    if (!std::isfinite(a.first) || !std::isfinite(a.spacing) ||
        !(a.spacing > 0.0) || !std::isfinite(a.Last())) {
      what << "first node " << a.first << " mm, spacing " << a.spacing
           << " mm: need finite values and a positive spacing";
      report.Set(NkFieldMapReport::kBadGrid, what.str());
      return false;
    }
    if (IsCylindrical(geometry) && i == 0 && a.first < 0.0) {
      what << "first radius " << a.first << " mm is negative";
      report.Set(NkFieldMapReport::kBadGrid, what.str());
      return false;
    }
    // Dividing the limit instead of multiplying the bytes keeps the test free of overflow. With 24
    // bytes per node and a limit of 1000, an axis of 10 passes (24 <= 100) and gives 240; a second
    // axis of 5 is refused, as 240 > 200.
    if (a.count > kMaxNodesPerAxis || bytes > limit / static_cast<std::uint64_t>(a.count)) {
      std::ostringstream large;
      double asked = static_cast<double>(valueBytes * ComponentsOf(geometry));
      large << "grid of";
      for (int k = 0; k < AxesOf(geometry); ++k) {
        large << (k ? " x " : " ") << axes[k].count;
        // The total for the message is formed in double, because it may exceed 64 bits. Later axes
        // have not been checked yet, so a count below 1 is taken as 1.
        asked *= std::max(1.0, static_cast<double>(axes[k].count));
      }
      // The cap at 2^63 comes before the conversion, since converting a double beyond the
      // integer's range is undefined.
      large << " nodes needs "
            << NkAvailableMemory::Describe(static_cast<std::uint64_t>(
                   std::fmin(asked, static_cast<double>(std::uint64_t(1) << 63))))
            << "; " << NkAvailableMemory::Describe(limit)
            << " of memory are available to this process (" << bound << ")";
      report.Set(NkFieldMapReport::kTooLarge, large.str());
      return false;
    }
    bytes *= static_cast<std::uint64_t>(a.count);
  }
  return true;
}

// The caller owns the returned map, whose values are still uninitialised.
NkFieldMap* NkFieldMap::Allocate(NkFieldMapGeometry geometry,
                                 const NkFieldMapAxis axes[],
                                 bool singlePrecision, NkFieldMapReport& report) {
  if (!CheckGrid(geometry, axes, singlePrecision, report)) return nullptr;
  NkFieldMap* map = new NkFieldMap(geometry, axes);
  const std::size_t n = map->ValueCount();
  // The memory check reserves nothing, so the allocation can still fail; nothrow turns that into a
  // null pointer reported below instead of an exception.
  if (singlePrecision) {
    map->fFloatValues = new (std::nothrow) float[n];
  } else {
    map->fDoubleValues = new (std::nothrow) double[n];
  }
  if (!map->fFloatValues && !map->fDoubleValues) {
    std::ostringstream what;
    // The shift comes after the multiplication and rounds down: 3,000,000 doubles are 24,000,000
    // bytes, shown as 22 MiB.
    what << "cannot obtain " << (n * (singlePrecision ? sizeof(float) : sizeof(double)) >> 20)
         << " MiB for the grid";
    report.Set(NkFieldMapReport::kTooLarge, what.str());
    delete map;
    return nullptr;
  }
  return map;
}

// Samples at time 0. A cylindrical map is taken in the half-plane y = 0, where x is the radius, so
// it represents the field only if that does not depend on the azimuth. The caller owns the result.
NkFieldMap* NkFieldMap::Sample(const NkField& field, NkFieldMapGeometry geometry,
                               const NkFieldMapAxis axes[], bool singlePrecision,
                               NkFieldMapReport& report) {
  NkFieldMap* map = Allocate(geometry, axes, singlePrecision, report);
  if (!map) return nullptr;
  const bool cartesian = geometry == NkFieldMapGeometry::kCartesian;
  const int components = ComponentsOf(geometry);
  const std::int64_t nx = axes[0].count;
  const std::int64_t ny = axes[1].count;
  // A single pass of the innermost loop lets the two-axis geometries share the code without
  // reading a third axis.
  const std::int64_t nz = cartesian ? axes[2].count : 1;
  // Components of a node are adjacent and the last axis runs fastest: ((i * ny + j) * nz + k) *
  // components + c. For 2 x 3 x 4 nodes of 3 components, node (1, 2, 3) starts at 69 of 72.
  std::size_t index = 0;
  double value[kMaxFieldComponents];
  for (std::int64_t i = 0; i < nx; ++i) {
    for (std::int64_t j = 0; j < ny; ++j) {
      for (std::int64_t k = 0; k < nz; ++k) {
        // Positions come from the node index, not from repeated addition, so rounding errors do
        // not build up along an axis.
        double point[4] = {axes[0].first + static_cast<double>(i) * axes[0].spacing,
                           0.0, 0.0, 0.0};
        const double second = axes[1].first + static_cast<double>(j) * axes[1].spacing;
        if (cartesian) {
          point[1] = second;
          point[2] = axes[2].first + static_cast<double>(k) * axes[2].spacing;
        } else {
          point[2] = second;
        }
        // A field writes only the slots of its kind; without clearing, unwritten slots would be
        // indeterminate at the first node and could keep old values later.
        for (double& v : value) v = 0.0;
        field.GetFieldValue(point, value);
        // Cylindrical nodes keep (Br, Bz, Bphi) = (Bx, Bz, By) at y = 0.
        const double node[3] = {value[0], cartesian ? value[1] : value[2],
                                cartesian ? value[2] : value[1]};
        for (int c = 0; c < components; ++c, ++index) {
          // A double can be finite and still overflow when narrowed to float, as 1e39 does, so
          // single precision tests the converted value too.
          if (!Acceptable(node[c]) ||
              (singlePrecision && !std::isfinite(static_cast<float>(node[c])))) {
            std::ostringstream what;
            what << "the sampled field is not finite or beyond " << kLargestValue << " (in "
                 << (singlePrecision ? "single" : "double")
                 << " precision) at (" << point[0] << ", " << point[1] << ", "
                 << point[2] << ") mm";
            report.Set(NkFieldMapReport::kNotFinite, what.str());
            delete map;
            return nullptr;
          }
          if (singlePrecision) {
            map->fFloatValues[index] = static_cast<float>(node[c]);
          } else {
            map->fDoubleValues[index] = node[c];
          }
        }
      }
    }
  }
  return map;
}
