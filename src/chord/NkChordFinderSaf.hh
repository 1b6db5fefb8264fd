#ifndef NK_CHORDFINDERSAF_HH
#define NK_CHORDFINDERSAF_HH

#include "chord/NkChordFinder.hh"

// A chord finder that also uses the host's latest safety sphere (origin and
// radius, mm): no volume boundary lies inside it, so a trial step that ends
// strictly inside needs no chord limit, and the first trial of a call is at
// least the distance from the start to the sphere's surface.  Lengths in mm
// (host/NkTypes.hh).  Without a sphere (radius 0 or less) it takes exactly
// the steps of NkChordFinder.  It shares that class's trial bound and its
// warning.
//
// Ownership as NkChordFinder: the driver always, the equation and the
// default stepper when built from a field.
class NkChordFinderSaf : public NkChordFinder {
 public:
  explicit NkChordFinderSaf(NkMagInt_Driver* pIntegrationDriver);
  explicit NkChordFinderSaf(NkMagneticField* theMagField,
                            double stepMinimum = 1.0e-2,  // mm
                            NkMagIntegratorStepper* pItsStepper = nullptr);
  // Prints this class's report once, when the statistics verbosity is set.
  ~NkChordFinderSaf() override;

  void PrintStatistics() override;

  double FindNextChord(const NkFieldTrack& yStart, double stepMax,
                       NkFieldTrack& yEnd, double& dyErr, double epsStep,
                       double* pStepForAccuracy,
                       const Hep3Vector latestSafetyOrigin,
                       double latestSafetyRadius) override;
};

// Distance from point to the surface of the safety sphere when the point is
// strictly inside it, else 0.  A radius that is not positive is no sphere.
double CalculatePointSafety(Hep3Vector safetyOrigin, double safetyRadius,
                            Hep3Vector point);
// True when point lies strictly inside the safety sphere.
bool CalculatePointInside(Hep3Vector safetyOrigin, double safetyRadius,
                          Hep3Vector point);

#endif
