#ifndef NK_CHORDTRACKING_HH
#define NK_CHORDTRACKING_HH

#include <cmath>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "support/NkHelixReference.hh"
#include "track/NkFieldTrack.hh"

namespace nktest {

// Advances the track by `length` through the chord finder, one
// AdvanceChordLimited call after another, as the host's transport does.
// With a helix given, returns the largest sagitta of the arcs of single
// advances, which the chord finder must keep within its delta chord.
inline double AdvanceThrough(NkChordFinder& finder, NkFieldTrack& track,
                             double length, double eps,
                             const HelixReference* helix = nullptr) {
  const double end = track.GetCurveLength() + length;
  const double epsLength = 1e-9 * CLHEP::mm;
  constexpr int kMaxCalls = 100000;
  double largestSagitta = 0.0;
  for (int i = 0; i < kMaxCalls && track.GetCurveLength() < end - epsLength;
       ++i) {
    const double s0 = track.GetCurveLength();
    finder.AdvanceChordLimited(track, end - s0, eps, Hep3Vector(0, 0, 0), 0.0);
    if (helix) {
      largestSagitta =
          std::fmax(largestSagitta, helix->Sagitta(s0, track.GetCurveLength()));
    }
  }
  return largestSagitta;
}

}  // namespace nktest

#endif
