// Eight threads, one chain each, as a multithreaded host runs them: every
// thread builds and deletes its field managers, tracks its particles
// through AdvanceChordLimited, some in backward mode, some triggering the
// driver's warnings and writing to the streams.  Every thread's end states
// must equal those of the same particles tracked on one thread, bit for
// bit; the CI runs this test under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkErrorMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "host/NkErrorPropagatorData.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"
#include "management/NkFieldManager.hh"
#include "management/NkFieldManagerStore.hh"
#include "steppers/NkClassicalRK4.hh"
#include "track/NkFieldTrack.hh"

namespace {

constexpr int kThreads = 8;
constexpr int kParticlesPerThread = 40;
constexpr int kBackwardMode = 2;
constexpr int kSmallStepWarnings = 11;  // one more than the long forms
const double kMuonMass = 105.658 * CLHEP::MeV;
const double kPathLength = 2.0 * CLHEP::m;
const double kAccuracy = 1e-5;
const double kMinimumStep = 0.01 * CLHEP::mm;

// What a thread does besides tracking: the sets differ per thread.
struct ThreadRole {
  bool backward;      // propagation mode 2
  bool warns;         // drives the driver's warnings and the status lines
  bool leavesManager; // leaves one manager to the registry at its end
};

ThreadRole RoleOf(int thread) {
  return {thread % 2 == 1, thread % 4 < 2, thread % 3 == 0};
}

struct EndState {
  double values[9];  // position, momentum, curve length, energy, time
  bool operator==(const EndState& other) const {
    return std::memcmp(values, other.values, sizeof(values)) == 0;
  }
};

struct ThreadResult {
  std::vector<EndState> ends;
  std::vector<std::string> warningMessages;
};

// Collects the reports of each thread into that thread's result; the
// handler is shared, the results are not.
thread_local ThreadResult* tResult = nullptr;

class PerThreadHandler : public NkExceptionHandler {
 public:
  void Notify(const char*, const char*, NkExceptionSeverity severity,
              const std::string& message, const std::string&) override {
    if (tResult && severity == kNkWarning) {
      tResult->warningMessages.push_back(message);
    }
  }
};

// Particle `index` of thread `thread`: a muon of 0.2-2.2 GeV/c from near the
// axis, charges alternating.
NkFieldTrack StartOf(int thread, int index) {
  const double momentum = (0.2 + 0.05 * index + 0.01 * thread) * CLHEP::GeV;
  const Hep3Vector direction(1.0, 0.1 * (index % 5) - 0.2,
                             0.2 * thread - 0.7);
  const double energy = std::sqrt(momentum * momentum + kMuonMass * kMuonMass);
  const double charge = (index % 2 == 0) ? -1.0 : 1.0;
  return NkFieldTrack(Hep3Vector(1.0 * thread, -2.0 * index, 0.0), 0.0,
                      direction.unit(), energy - kMuonMass, kMuonMass, charge,
                      Hep3Vector());
}

void TrackParticle(NkChordFinder& finder, int thread, int index,
                   ThreadResult& result) {
  NkFieldTrack track = StartOf(thread, index);
  finder.GetDriver()->GetStepper()->GetEquationOfMotion()->SetChargeMomentumMass(
      track.GetCharge(), track.GetMomentum().mag(), kMuonMass);
  finder.ResetStepEstimate();
  while (track.GetCurveLength() < kPathLength) {
    const double advanced = finder.AdvanceChordLimited(
        track, kPathLength - track.GetCurveLength(), kAccuracy, Hep3Vector(),
        0.0);
    if (!(advanced > 0.0)) break;
  }
  const Hep3Vector x = track.GetPosition();
  const Hep3Vector p = track.GetMomentum();
  result.ends.push_back({{x.x(), x.y(), x.z(), p.x(), p.y(), p.z(),
                          track.GetCurveLength(), track.GetKineticEnergy(),
                          track.GetLabTime()}});
}

// One thread's work: the host's thread body.
void RunThread(const NkDELPHIMagField* sharedField, int thread,
               ThreadResult& result) {
  tResult = &result;
  const ThreadRole role = RoleOf(thread);
  NkMagneticField* field = const_cast<NkDELPHIMagField*>(sharedField);
  NkErrorPropagatorData::GetErrorPropagatorData()->SetMode(
      role.backward ? kBackwardMode : 0);

  for (int half = 0; half < 2; ++half) {
    // A new chain for each half of the particles, so that managers are
    // built and deleted while the other threads track: first one built by
    // hand on the error-propagation equation, which reads the thread's
    // mode at every evaluation, then the one a manager builds itself.
    NkErrorMag_UsualEqRhs modeEquation(field);
    NkClassicalRK4 modeStepper(&modeEquation);
    NkChordFinder* ownFinder = nullptr;
    NkFieldManager* manager = nullptr;
    if (half == 0) {
      ownFinder = new NkChordFinder(field, kMinimumStep, &modeStepper);
      manager = new NkFieldManager(field, ownFinder, false);
    } else {
      manager = new NkFieldManager(field);
    }
    NkChordFinder& finder = *manager->GetChordFinder();
    for (int i = half; i < kParticlesPerThread; i += 2) {
      TrackParticle(finder, thread, i, result);
    }
    if (role.warns && half == 0) {
      NkMagInt_Driver* driver = finder.GetDriver();
      NkFieldTrack start = StartOf(thread, 0);
      driver->AccurateAdvance(start, 0.0, kAccuracy);  // "step is zero"
      for (int w = 0; w < kSmallStepWarnings; ++w) {
        driver->WarnSmallStepSize(0.001, 100.0, 0.5, 42.5, w);
      }
      driver->WarnEndPointTooFar(20.0, 10.0, kAccuracy, 2);
      driver->PrintStatus(start, start, 5.0, 1);
      Nkcout << "thread " << thread << " done with its warnings" << std::endl;
    }
    delete manager;
    delete ownFinder;
  }
  if (role.leavesManager) new NkFieldManager(field);  // the registry's at exit
  NkFieldManagerStore::ClearAllChordFindersState();
  NkErrorPropagatorData::GetErrorPropagatorData()->SetMode(0);
}

class SinkCapture {
 public:
  SinkCapture() : fPrevious(NkSetCoutSink(fBuffer.rdbuf())) {}
  ~SinkCapture() { NkSetCoutSink(fPrevious); }
  std::string Text() const { return fBuffer.str(); }

 private:
  std::ostringstream fBuffer;
  std::streambuf* fPrevious;
};

TEST(NkThreadedTracking, EightThreadsMatchOneThreadBitForBit) {
  const NkDELPHIMagField field;
  PerThreadHandler handler;
  NkExceptionHandler* previous = NkSetExceptionHandler(&handler);
  SinkCapture output;

  std::vector<ThreadResult> alone(kThreads);
  for (int thread = 0; thread < kThreads; ++thread) {
    std::thread single(RunThread, &field, thread, std::ref(alone[thread]));
    single.join();
  }
  std::vector<ThreadResult> together(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back(RunThread, &field, thread, std::ref(together[thread]));
  }
  for (std::thread& thread : threads) thread.join();
  NkSetExceptionHandler(previous);

  for (int thread = 0; thread < kThreads; ++thread) {
    SCOPED_TRACE("thread " + std::to_string(thread));
    const ThreadResult& a = alone[thread];
    const ThreadResult& b = together[thread];
    ASSERT_EQ(a.ends.size(), static_cast<size_t>(kParticlesPerThread));
    ASSERT_EQ(b.ends.size(), a.ends.size());
    for (size_t i = 0; i < a.ends.size(); ++i) {
      EXPECT_EQ(a.ends[i].values[6], kPathLength) << "particle " << i;
      EXPECT_TRUE(a.ends[i] == b.ends[i]) << "particle " << i;
    }
    // Each warning thread sees its own warnings, and its own first ten in
    // the long form.
    const size_t expected = RoleOf(thread).warns ? 2 + kSmallStepWarnings : 0;
    ASSERT_EQ(b.warningMessages.size(), expected);
    EXPECT_EQ(b.warningMessages, a.warningMessages);
  }
  // The first particle of a backward thread, tracked here in mode 0, ends
  // elsewhere: the thread's mode did reach its own equations.
  ThreadResult forwardHere;
  {
    NkMagneticField* mutableField = const_cast<NkDELPHIMagField*>(&field);
    NkErrorMag_UsualEqRhs equation(mutableField);
    NkClassicalRK4 stepper(&equation);
    NkChordFinder finder(mutableField, kMinimumStep, &stepper);
    TrackParticle(finder, 1, 0, forwardHere);
  }
  EXPECT_FALSE(forwardHere.ends[0] == together[1].ends[0]);

  // Every thread's lines arrive whole.
  int doneLines = 0;
  std::istringstream lines(output.Text());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("done with its warnings") != std::string::npos) {
      EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
      ++doneLines;
    }
  }
  EXPECT_EQ(doneLines, 2 * 4);  // the warning threads, both runs
}

}  // namespace
