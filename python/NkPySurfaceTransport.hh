#ifndef NK_PY_SURFACETRANSPORT_HH
#define NK_PY_SURFACETRANSPORT_HH

// track(..., covariance=C, surfaces=[...]): the Jacobian and covariance at
// every crossing of the surfaces given (NkSurfaceFrame objects), from the
// tracking loop's finished steps (NkRunSettings::onStep) with
// NkCrossingLocator and NkCrossingTransport.

#include <memory>
#include <vector>

#include "NkPyCommon.hh"
#include "track/NkFieldTrack.hh"
#include "track/NkSurfaceFrame.hh"

class NkChordFinder;
class NkCrossingLocator;
class NkCrossingTransport;
class NkMagIntegratorStepper;

struct NkStepperEntry;

namespace nkpy {

class SurfaceCovariance {
 public:
  // frames: a sequence of NkSurfaceFrame (ValueError otherwise); C the
  // covariance of the curvilinear parameters at the start; entry makes
  // the second stepper the partial steps take.
  SurfaceCovariance(py::handle frames, const double C[6][6],
                    const NkStepperEntry* entry, double minimumStep);
  ~SurfaceCovariance();
  SurfaceCovariance(const SurfaceCovariance&) = delete;
  SurfaceCovariance& operator=(const SurfaceCovariance&) = delete;

  bool Empty() const { return fFrames.empty(); }
  // After every step of the run, without the GIL: the crossings of the
  // step, each with its Jacobian and covariance.
  void OnStep(const NkFieldTrack& before, const NkFieldTrack& after,
              NkChordFinder& chordFinder);
  // One dict per crossing, in the order of the path (with the GIL).
  py::list Results() const;

 private:
  struct Crossing {
    int surface;
    double s;
    Hep3Vector position;
    Hep3Vector momentum;
    bool answered;  // J and C given
    double bound[6];
    double jacobian[6][6];
    double covariance[6][6];
  };
  std::vector<NkSurfaceFrame> fFrames;
  NkSurfaceFrame::BoundMatrix fStart{};
  const NkStepperEntry* fEntry;
  double fMinimumStep;
  std::unique_ptr<NkMagIntegratorStepper> fSecond;
  std::unique_ptr<NkCrossingTransport> fTransport;
  std::unique_ptr<NkCrossingLocator> fLocator;
  std::vector<Crossing> fCrossings;
};

// nkfield.NkSurfaceFrame.
void BindSurfaceFrames(py::module_& m);

}  // namespace nkpy

#endif
