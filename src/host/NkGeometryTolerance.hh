#ifndef NK_GEOMETRYTOLERANCE_HH
#define NK_GEOMETRYTOLERANCE_HH

// The host's geometry tolerance: one process-wide object, shared by every
// thread.  The host sets it once, before its tracking threads start;
// afterwards the library only reads it.
class NkGeometryTolerance {
 public:
  static NkGeometryTolerance* GetInstance();

  // Surface tolerance, a length in mm (default 1e-9 mm).
  double GetSurfaceTolerance() const { return fSurfaceTolerance; }
  void SetSurfaceTolerance(double tolerance) { fSurfaceTolerance = tolerance; }

 private:
  NkGeometryTolerance() = default;
  static constexpr double kDefaultSurfaceTolerance = 1e-9;  // mm
  double fSurfaceTolerance = kDefaultSurfaceTolerance;
};

#endif
