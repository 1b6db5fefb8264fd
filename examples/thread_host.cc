// A multithreaded host's thread body.  Every thread builds its own chain
// (field manager, chord finder, driver, stepper, equation) on the one field
// all threads share, tracks its share of the muons one after the other,
// and leaves the clean-up to its end: the thread's registry of field
// managers deletes its manager then.  The exception handler is installed
// once, before the threads start.  The field is immutable, so it is shared;
// nothing else is.
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "fields/NkDELPHIMagField.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"
#include "management/NkFieldManager.hh"
#include "track/NkFieldTrack.hh"

namespace {

constexpr int kThreads = 4;
constexpr int kParticles = 200;
const double kMuonMass = 105.658 * CLHEP::MeV;
const double kPathLength = 2.0 * CLHEP::m;
const double kAccuracy = 1e-5;

// Counts the reports of every thread; called from all of them at once.
class CountingHandler : public NkExceptionHandler {
 public:
  void Notify(const char*, const char*, NkExceptionSeverity, const std::string&,
              const std::string&) override {
    ++fReports;
  }
  long Reports() const { return fReports; }

 private:
  std::atomic<long> fReports{0};
};

// The end of one particle's track.
struct End {
  Hep3Vector position;
  double length;
};

// Muon `index`: 0.5-2.5 GeV/c, alternating charge, fanned out in angle.
NkFieldTrack MuonStart(int index) {
  const double momentum = (0.5 + 2.0 * index / kParticles) * CLHEP::GeV;
  const double angle = 0.2 + 1.2 * index / kParticles;
  const Hep3Vector direction(std::sin(angle), 0.0, std::cos(angle));
  return NkFieldTrack::FromMomentum(Hep3Vector(), 0.0, momentum * direction,
                                    kMuonMass, index % 2 == 0 ? -1.0 : 1.0);
}

// The thread body: particles first, first + stride, ... of the list.
void TrackShare(NkMagneticField* field, int first, int stride,
                std::vector<End>* ends) {
  // Built in this thread, registered in this thread's registry, deleted by
  // it when the thread ends.
  auto* manager = new NkFieldManager(field);
  NkChordFinder* chordFinder = manager->GetChordFinder();
  for (int index = first; index < kParticles; index += stride) {
    NkFieldTrack track = MuonStart(index);
    if (!manager->PrepareForParticle(track)) continue;
    // A new particle: forget the step estimate of the last one.
    chordFinder->ResetStepEstimate();
    while (track.GetCurveLength() < kPathLength) {
      const double advanced = chordFinder->AdvanceChordLimited(
          track, kPathLength - track.GetCurveLength(), kAccuracy, Hep3Vector(),
          0.0);
      if (!(advanced > 0.0)) break;
    }
    (*ends)[index] = {track.GetPosition(), track.GetCurveLength()};
  }
  Nkcout << "thread " << first << " tracked its muons" << std::endl;
}

}  // namespace

int main() {
  NkDELPHIMagField field;
  CountingHandler handler;
  NkExceptionHandler* previous = NkSetExceptionHandler(&handler);

  std::vector<End> ends(kParticles);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(TrackShare, &field, t, kThreads, &ends);
  }
  for (std::thread& thread : threads) thread.join();
  NkSetExceptionHandler(previous);

  int arrived = 0;
  for (const End& end : ends) arrived += (end.length == kPathLength);
  std::cout << arrived << " of " << kParticles << " muons tracked over "
            << kPathLength / CLHEP::m << " m on " << kThreads
            << " threads; library reports: " << handler.Reports() << '\n'
            << "  muon 0 ends at (" << ends[0].position.x() << ", "
            << ends[0].position.y() << ", " << ends[0].position.z()
            << ") mm\n";
  return arrived == kParticles ? 0 : 1;
}
