#include "chord/NkChordFinderSaf.hh"

#include <algorithm>
#include <cmath>

#include "host/NkIos.hh"

namespace {
// A radius that is not positive (or not a number) describes no sphere; its
// square would otherwise make a sphere of the negative radius.
bool IsSphere(double safetyRadius) { return safetyRadius > 0.0; }
}  // namespace

double CalculatePointSafety(Hep3Vector safetyOrigin, double safetyRadius,
                            Hep3Vector point) {
  if (!IsSphere(safetyRadius)) return 0.0;
  const double distSq = (point - safetyOrigin).mag2();
  if (safetyRadius * safetyRadius > distSq) {
    return safetyRadius - std::sqrt(distSq);
  }
  return 0.0;
}

bool CalculatePointInside(Hep3Vector safetyOrigin, double safetyRadius,
                          Hep3Vector point) {
  if (!IsSphere(safetyRadius)) return false;
  return safetyRadius * safetyRadius > (point - safetyOrigin).mag2();
}

NkChordFinderSaf::NkChordFinderSaf(NkMagInt_Driver* pIntegrationDriver)
    : NkChordFinder(pIntegrationDriver) {}

NkChordFinderSaf::NkChordFinderSaf(NkMagneticField* theMagField,
                                   double stepMinimum,
                                   NkMagIntegratorStepper* pItsStepper)
    : NkChordFinder(theMagField, stepMinimum, pItsStepper) {}

NkChordFinderSaf::~NkChordFinderSaf() {
  // Reported here, with this class's heading, while the driver still
  // exists; the base destructor then finds nothing to report.
  if (fStatsVerbose) {
    fStatsVerbose = 0;
    PrintStatistics();
  }
}

void NkChordFinderSaf::PrintStatistics() {
  Nkcout << "NkChordFinderSaf statistics report: " << std::endl;
  NkChordFinder::PrintStatistics();
}

double NkChordFinderSaf::FindNextChord(const NkFieldTrack& yStart,
                                       double stepMax, NkFieldTrack& yEnd,
                                       double& dyErrPos, double epsStep,
                                       double* pStepForAccuracy,
                                       const Hep3Vector latestSafetyOrigin,
                                       double latestSafetyRadius) {
  // Within the safety no boundary can be crossed: start there at least,
  // and accept any trial that ends inside the sphere.
  const double safety = CalculatePointSafety(
      latestSafetyOrigin, latestSafetyRadius, yStart.GetPosition());
  double firstTrial =
      std::max(fFirstFraction * fUnconstrainedStepEstimate, safety);
  if (!(stepMax > firstTrial)) firstTrial = stepMax;
  return SearchChord(yStart, firstTrial, stepMax, yEnd, dyErrPos, epsStep,
                     pStepForAccuracy, &latestSafetyOrigin,
                     latestSafetyRadius, "NkChordFinderSaf::FindNextChord()");
}
