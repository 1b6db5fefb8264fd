#ifndef NK_FACECROSSING_TEST_HH
#define NK_FACECROSSING_TEST_HH

#include <functional>

namespace nktest {

// The next face ahead on axis a of a point at coordinate q moving in
// direction sign (+1 or -1); false when there is none.
using NextFaceOnAxis = std::function<bool(int a, double q, double sign,
                                     double& face)>;

// The judgement of the host loops that end calls at faces (lens edges,
// map cells).  Of a call whose coordinates ran from q0 to q1 (`axes` of
// them), the first face it went past by more than onEdge, as the fraction
// of the call (a secant on that coordinate) to a point just beyond it.  A
// call aimed just beyond a face that curved and ended short of it, within
// onEdge, would leave the next call to start on the near side: then the
// fraction (above 1) that reaches just beyond it.  False when the call
// crossed none and ended short of none.
bool FirstFaceMissedAlong(int axes, const double q0[], const double q1[],
                          const NextFaceOnAxis& faceAhead, double onEdge,
                          double& fraction);

}  // namespace nktest

#endif
