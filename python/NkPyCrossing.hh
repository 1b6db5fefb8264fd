#ifndef NK_PY_CROSSING_HH
#define NK_PY_CROSSING_HH

// The crossings of one step, as the batch call collects them: the one
// function through which it uses the crossing locator.

#include <vector>

#include "NkPyCommon.hh"
#include "chord/NkCrossingLocator.hh"
#include "track/NkFieldTrack.hh"

class NkCrossingSurface;

namespace nkpy {

struct StepCrossing {
  int surface;            // index in the caller's list
  NkFieldTrack crossing;  // the state there
};

// Appends every crossing of the step from stepStart to stepEnd with every
// surface, each once, in the order of their curve lengths (crossings at
// the same length in the order of the surfaces).  `scratch` is the
// caller's list, kept from step to step.  Returns the field evaluations
// the search spent, on every surface, crossed or not.  A surface the
// locator refuses (a report, which ends the caller's track) adds the
// crossings found before it gave up.
long CrossingsOfStep(NkCrossingLocator& locator,
                     const std::vector<const NkCrossingSurface*>& surfaces,
                     const NkFieldTrack& stepStart, const NkFieldTrack& stepEnd,
                     double tolerance, NkStepCrossings& scratch,
                     std::vector<StepCrossing>& out);

}  // namespace nkpy

#endif
