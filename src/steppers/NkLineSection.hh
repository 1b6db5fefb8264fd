#ifndef NK_LINESECTION_HH
#define NK_LINESECTION_HH

#include <cmath>

#include "host/NkTypes.hh"

// The straight segment from A to B, and the distance of a point from it
// (clamped to the segment: beyond an end it is the distance to that end).
class NkLineSection {
 public:
  NkLineSection(const Hep3Vector& pntA, const Hep3Vector& pntB);

  double Dist(Hep3Vector otherPnt) const;

  static double Distline(const Hep3Vector& otherPnt, const Hep3Vector& linePntA,
                         const Hep3Vector& linePntB);

  // Distance of point from the line through start and end (not clamped:
  // the steppers ask it for a curve's middle, which lies over the chord),
  // on plain arrays for the steppers' chord distances; the point itself
  // when start and end coincide.
  static double DistanceFromLine(const double start[3], const double point[3],
                                 const double end[3]) {
    double chord[3], toPoint[3];
    for (int c = 0; c < 3; ++c) {
      chord[c] = end[c] - start[c];
      toPoint[c] = point[c] - start[c];
    }
    const double chordSq =
        chord[0] * chord[0] + chord[1] * chord[1] + chord[2] * chord[2];
    if (chordSq > 0.0) {
      const double along = (chord[0] * toPoint[0] + chord[1] * toPoint[1] +
                            chord[2] * toPoint[2]) /
                           chordSq;
      for (int c = 0; c < 3; ++c) toPoint[c] -= along * chord[c];
    }
    return std::sqrt(toPoint[0] * toPoint[0] + toPoint[1] * toPoint[1] +
                     toPoint[2] * toPoint[2]);
  }

 private:
  Hep3Vector fStart;
  Hep3Vector fStartToEnd;
  double fLengthSq;
};

#endif
