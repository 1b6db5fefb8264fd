/*
 * Finds how far a point lies from a finite segment, which is kept as its start, the vector to its
 * end and that vector's squared length. The work stays in squared distances until the final root,
 * and Distline builds a temporary segment for a single query.
 */
#include "steppers/NkLineSection.hh"

#include <cmath>

NkLineSection::NkLineSection(const Hep3Vector& pntA, const Hep3Vector& pntB)
    : fStart(pntA), fStartToEnd(pntB - pntA) {
  fLengthSq = fStartToEnd.x() * fStartToEnd.x() +
              fStartToEnd.y() * fStartToEnd.y() +
              fStartToEnd.z() * fStartToEnd.z();
}

double NkLineSection::Dist(Hep3Vector otherPnt) const {
  const double dx = otherPnt.x() - fStart.x();
  const double dy = otherPnt.y() - fStart.y();
  const double dz = otherPnt.z() - fStart.z();
  double distSq = dx * dx + dy * dy + dz * dz;

  // When A and B coincide there is no direction to project on, so the division is skipped and the
  // distance to A stands.
  if (fLengthSq != 0.0) {
    const double inner =
        dx * fStartToEnd.x() + dy * fStartToEnd.y() + dz * fStartToEnd.z();
    const double along = inner / fLengthSq;
    if (along >= 0.0 && along <= 1.0) {
      // Pythagoras: along * inner is the squared projection on the segment. With A at the origin,
      // B = (10,0,0) and the point (3,4,0), inner is 30, along 0.3, and 25 - 9 = 16 gives distance
      // 4.
      distSq -= along * inner;
    } else if (!(along < 0.0)) {
      // Beyond B (or not a number): distance to B rebuilt as A + (B - A).
      const double ex = otherPnt.x() - (fStart.x() + fStartToEnd.x());
      const double ey = otherPnt.y() - (fStart.y() + fStartToEnd.y());
      const double ez = otherPnt.z() - (fStart.z() + fStartToEnd.z());
      distSq = ex * ex + ey * ey + ez * ez;
    }
  }
  // Rounding in the perpendicular form can go slightly negative.
  return (distSq < 0.0) ? 0.0 : std::sqrt(distSq);
}

double NkLineSection::Distline(const Hep3Vector& otherPnt,
                               const Hep3Vector& linePntA,
                               const Hep3Vector& linePntB) {
  return NkLineSection(linePntA, linePntB).Dist(otherPnt);
}
