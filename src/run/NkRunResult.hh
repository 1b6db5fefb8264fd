#ifndef NK_RUNRESULT_HH
#define NK_RUNRESULT_HH

#include <string>
#include <vector>

#include "run/NkStepPoint.hh"

// What one run of NkTracker::Track gives back: the counts of its work, its
// step points and, where there is one, its distance from the exact helix.
struct NkRunResult {
  std::string equation;
  long steps = 0;
  long trials = 0;
  long accurateAdvances = 0;  // steps integrated again by the driver
  long fieldEvaluations = 0;  // of the field itself (behind any cache)
  long fieldCalls = 0;        // asked of the cache, when there is one
  long warnings = 0;
  std::vector<NkStepPoint> points;  // start, then one per step (see keepPoints)
  double seconds = 0;               // wall time of the stepping
  bool completed = false;
  std::string failure;  // why the run stopped early
  // Origin and code of the library's report that ended the run, if one did.
  std::string failureOrigin;
  std::string failureCode;
  std::vector<std::string> shownWarnings;  // the first few, one line each
  // Distance of the step points from the exact helix, for the uniform
  // magnetic field with the Lorentz force only.
  bool hasHelix = false;
  double helixEndDistance = 0;
  double helixMaxDistance = 0;
  // Lookups of a field map (NkMappedMagField) outside its grid, where the
  // field is taken as zero.
  long outsideLookups = 0;
  // Through the solenoid fit (NkDELPHIMagField): the first step point
  // outside the region the fit describes, if the track left it.
  bool leftFitRegion = false;
  NkStepPoint firstOutsideFit{};
  // With carryJacobian: d bound(end) / d bound(start), bound parameters
  // (two local coordinates, phi, theta, q/p, t) in the curvilinear frames
  // of the start and of the end (track/NkSurfaceFrame.hh).
  bool hasJacobian = false;
  double boundJacobian[6][6] = {};
};

#endif
