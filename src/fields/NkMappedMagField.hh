#ifndef NK_MAPPEDMAGFIELD_HH
#define NK_MAPPEDMAGFIELD_HH

#include <cstddef>

#include "fields/NkFieldMap.hh"
#include "fields/NkMagneticField.hh"
#include "host/NkTypes.hh"

// How a map given for coordinate >= 0 on one axis is used for coordinate < 0.
// The point is reflected, u -> -u, and the field takes the signs of a field
// whose sources are mirror images of each other:
//   kNormalEven: the component along the axis keeps its sign, the others
//     flip.  The z mirror of a solenoid (Bz even, Br odd in z) and the
//     mid-plane mirror of a dipole.
//   kNormalOdd: the component along the axis flips, the others keep their
//     sign.  The x or y mirror of a solenoid (Bx odd in x, By and Bz even).
enum class NkMapMirror { kNone = 0, kNormalEven = 1, kNormalOdd = 2 };

// Where and how a map is used: the map's origin in the global frame (mm),
// a factor on every value, and a mirror per map axis x, y, z (a
// cylindrical map takes only the z mirror).
struct NkFieldMapPlacement {
  Hep3Vector offset{0.0, 0.0, 0.0};
  double scale = 1.0;
  NkMapMirror mirror[3] = {NkMapMirror::kNone, NkMapMirror::kNone,
                           NkMapMirror::kNone};
};

// A magnetic field interpolated in a field map:
//   B(x) = scale * S * interpolation of the map at M(x - offset),
// where M reflects mirrored coordinates that are negative and S gives the
// components their mirror signs.  Cartesian maps interpolate trilinearly in
// (x, y, z); cylindrical maps interpolate Br and Bz (and Bphi, when the map
// has it) bilinearly in (r, z) and turn them into Bx = (Br x - Bphi y) / r,
// By = (Br y + Bphi x) / r (zero on the axis).  Units are
// host/NkTypes.hh; time is not read.
//
// Outside the grid, also beyond the edge of a mirrored axis, the field is
// zero: never a NaN, and no value is read outside the map's array.  A point
// that is not a number is outside.  A lookup reads each of the nodes it
// needs once and allocates nothing.  Lookups outside are counted for the
// calling thread (OutsideLookups), so that a host that runs a chain on a
// thread can tell how often its track left the map; on request the first
// of them after a reset, and the 10th, 100th, ..., are reported as a
// warning "GeomField1001" (a report builds its message: off by default on
// the advance path, which allocates nothing).
//
// The field has no state that a lookup changes, and the map is immutable:
// one field (or one map under several fields) serves every thread at the
// same time without locks.
//
// The map is only pointed to unless ownsMap is true, in which case the
// field deletes it.  Copying is not allowed.
class NkMappedMagField : public NkMagneticField {
 public:
  // Refuses (report "GeomField0002", fatal) a null map, a scale or offset
  // that is not finite, a mirror on an axis whose grid starts below zero,
  // and an x or y mirror on a cylindrical map; a refused field is zero
  // everywhere (and still deletes a map it owns).
  explicit NkMappedMagField(const NkFieldMap* map,
                            const NkFieldMapPlacement& placement =
                                NkFieldMapPlacement(),
                            bool ownsMap = false);
  ~NkMappedMagField() override;
  NkMappedMagField(const NkMappedMagField&) = delete;
  NkMappedMagField& operator=(const NkMappedMagField&) = delete;

  // Writes slots 0-2 only.
  void GetFieldValue(const double point[4], double* field) const override;
  // The derivative of the value in the cell the lookup at the point uses:
  // of the trilinear interpolant for a Cartesian map; for a cylindrical
  // one, of Br, Bz (and Bphi) interpolated bilinearly in (r, z) and turned
  // into Cartesian components (on the axis, the derivative taken
  // symmetrically about it).  Placement, mirrors and scale applied; zero
  // outside the grid, as the field; the lookup is not counted as outside.
  // It jumps where the cell changes.  True for every map.
  bool GetFieldGradient(const double point[4],
                        double dBdx[3][3]) const override;

  const NkFieldMap* GetMap() const { return fMap; }
  const NkFieldMapPlacement& GetPlacement() const { return fPlacement; }

  // Lookups outside the grid of any mapped field made by the calling
  // thread since it last reset the count (a per-thread counter: no thread
  // writes another's).
  static long OutsideLookups();
  static void ResetOutsideLookups();
  // Warn (rate-limited, as above) on lookups outside; set before tracking.
  void SetWarnOutside(bool warn) { fWarnOutside = warn; }
  bool GetWarnOutside() const { return fWarnOutside; }

 private:
  // What a lookup reads, together.  Per map axis (cylindrical: r, z in
  // slots 0 and 1): first node (mm), 1 / spacing, the largest grid
  // coordinate in cells, the last cell that has an upper neighbour, and the
  // step in the array from one node to the next along the axis.
  struct Grid {
    const double* doubles;  // the map's array, one of the two null (both
    const float* floats;    // for a refused field)
    double first[3];
    double inverseSpacing[3];
    double upper[3];
    std::ptrdiff_t lastCell[3];
    std::ptrdiff_t stride[3];
  };

  // Mirrors, offset and scale applied around the plain lookup.
  void PlacedValue(const double point[4], double* field) const;
  // Counts a lookup outside the grid, and warns when asked to.
  void NoteOutside(const double point[4]) const;

  const NkFieldMap* fMap;
  bool fOwnsMap;
  bool fCartesian;
  bool fAzimuthal;  // a cylindrical map with Bphi
  bool fPlain;  // no mirror, no offset, scale 1
  bool fAnyMirror;
  bool fWarnOutside;
  Grid fGrid;
  NkFieldMapPlacement fPlacement;
};

#endif
