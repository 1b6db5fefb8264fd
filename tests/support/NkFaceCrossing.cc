/*
 * Scans the axes of a call's chord, keeping the smallest fraction among faces passed separately
 * from the smallest among faces narrowly missed.
 */
#include "support/NkFaceCrossing.hh"

namespace nktest {

bool FirstFaceMissedAlong(int axes, const double q0[], const double q1[],
                          const NextFaceOnAxis& faceAhead, double onEdge,
                          double& fraction) {
  bool passed = false, endedShort = false;
  double shortFraction = 0.0;
  for (int a = 0; a < axes; ++a) {
    const double d = q1[a] - q0[a];
    if (d == 0.0) continue;
    const double sign = d > 0.0 ? 1.0 : -1.0;
    double face = 0.0;
    if (!faceAhead(a, q0[a], sign, face)) continue;
    const double beyond = sign * (q1[a] - face);
    // From 0 to 20 with a face at 10, this is just over 0.5.
    const double f = (face + sign * onEdge - q0[a]) / d;
    if (beyond < 0.0 && beyond >= -onEdge) {
      if (!endedShort || f < shortFraction) shortFraction = f;
      endedShort = true;
    }
    // Ends up to 1.5 tolerances beyond the face are on it.
    if (beyond <= 1.5 * onEdge) continue;
    if (!passed || f < fraction) fraction = f;
    passed = true;
  }
  // A passed face takes precedence, since lengthening the call for a near miss would carry it
  // further past that face.
  if (!passed && endedShort) fraction = shortFraction;
  return passed || endedShort;
}

}  // namespace nktest
