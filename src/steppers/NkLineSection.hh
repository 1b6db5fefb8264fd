#ifndef NK_LINESECTION_HH
#define NK_LINESECTION_HH

#include "host/NkTypes.hh"

// The straight segment from A to B, and the distance of a point from it
// (clamped to the segment: beyond an end it is the distance to that end).
class NkLineSection {
 public:
  NkLineSection(const Hep3Vector& pntA, const Hep3Vector& pntB);

  double Dist(Hep3Vector otherPnt) const;

  static double Distline(const Hep3Vector& otherPnt, const Hep3Vector& linePntA,
                         const Hep3Vector& linePntB);

 private:
  Hep3Vector fStart;
  Hep3Vector fStartToEnd;
  double fLengthSq;
};

#endif
