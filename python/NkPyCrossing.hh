#ifndef NK_PY_CROSSING_HH
#define NK_PY_CROSSING_HH

// The crossings of one step, as the batch call collects them: the one
// function through which it uses the crossing locator.

#include <vector>

#include "NkPyCommon.hh"
#include "track/NkFieldTrack.hh"

class NkCrossingLocator;
class NkCrossingSurface;

namespace nkpy {

struct StepCrossing {
  int surface;            // index in the caller's list
  NkFieldTrack crossing;  // the state there
  long fieldEvaluations;  // spent finding it
};

// Appends the crossings of the step from stepStart to stepEnd with every
// surface, in the order of their curve lengths.
void CrossingsOfStep(NkCrossingLocator& locator,
                     const std::vector<NkCrossingSurface>& surfaces,
                     const NkFieldTrack& stepStart, const NkFieldTrack& stepEnd,
                     double tolerance, std::vector<StepCrossing>& out);


}  // namespace nkpy

#endif
