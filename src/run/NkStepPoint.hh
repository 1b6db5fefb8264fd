#ifndef NK_STEPPOINT_HH
#define NK_STEPPOINT_HH

#include "host/NkTypes.hh"

// The state after one step (the start is step 0).
struct NkStepPoint {
  double s;              // curve length, mm
  Hep3Vector position;   // mm
  Hep3Vector momentum;   // MeV
  double kineticEnergy;  // MeV
  double time;           // laboratory time of flight, ns
  Hep3Vector spin;
};

#endif
