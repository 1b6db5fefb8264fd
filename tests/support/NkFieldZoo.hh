#ifndef NK_FIELDZOO_HH
#define NK_FIELDZOO_HH

// The field zoo: every catalogue stepper, at several accuracies and along
// both of the host's paths, through fields of different kinds, each track
// against an independent reference (support/NkLorentzReference.hh or an
// exact helix).  A cell holds
//   ratio = |x - x_ref| / (accuracy x path length)
// at the end of the track (where it stopped, when it stopped short), and
// the reports the library gave on the way.
// A cell passes when the ratio is at most kRatioBound, or the library said
// it missed (a report through the exception handler, a false or 0 return),
// or the combination was refused where it was built.  Where steps cross
// hard edges or a map's cell faces without ending at them, the accuracy is
// the host's to secure and the ratio is only shown.  A host loop is
// bounded by a call count and by the track's length; one that hits the call
// bound without a report fails.
//
// The one definition of the zoo: the test (tests/chord/NkFieldZooTest.cc)
// runs a subset, bench/zoo/NkFieldZoo.cc the whole table for bench/report.
// Nothing here uses GoogleTest.

#include <memory>
#include <string>
#include <vector>

#include "support/NkStepperCatalogue.hh"

namespace nktest {

enum class ZooPath {
  kChordLoop,        // AdvanceChordLimited calls, delta chord 0.25 mm
  kAccurateAdvance,  // AccurateAdvance over the track (face to face where
                     // the case ends steps at edges or cell faces)
};

struct ZooCell {
  double ratio = 0.0;
  int reports = 0;       // through the exception handler
  bool stopped = false;  // a 0 (chord loop) or false (driver) return
  bool refused = false;  // not built: the types or a fatal report refused it
  bool bounded = false;  // the host loop hit its call bound
  // False where the case leaves the accuracy to the host (steps that cross
  // hard edges or cell faces): then only a bounded loop, or a report, is
  // asked.
  bool accuracyOwed = true;
  long calls = 0;        // host calls made
  std::string firstReport;  // origin, code and the start of the message

  bool Reported() const { return reports > 0 || stopped; }
  bool Passes() const;
  // The cell in a few characters (see ZooLegend).
  std::string Text() const;
};

// True when the zoo knows how to build the catalogue stepper `name` for an
// electromagnetic field (or that its type cannot take one).
bool ZooBuildsStepper(const char* name);

// What the characters of ZooCell::Text mean.
const char* ZooLegend();

class FieldZoo {
 public:
  static constexpr double kRatioBound = 10.0;
  static const std::vector<double>& Accuracies();  // 1e-4, 1e-6, 1e-8
  static const char* PathName(ZooPath path);

  // Builds the fields; references are integrated on first use.
  FieldZoo();
  ~FieldZoo();
  FieldZoo(const FieldZoo&) = delete;
  FieldZoo& operator=(const FieldZoo&) = delete;

  // The cases' names, in their order, without building them.
  static const std::vector<std::string>& CaseNames();

  int CaseCount() const;
  const char* CaseName(int c) const;
  const char* CaseDescription(int c) const;
  int CaseIndex(const std::string& name) const;  // -1 when unknown

  // One cell, run on a thread of its own so that every cell starts with
  // fresh per-thread state (warning counts, rate limits); the library's
  // output streams of that thread are discarded.
  ZooCell Run(const StepperEntry& stepper, int c, double accuracy,
              ZooPath path);

  struct Case;

 private:
  std::vector<std::unique_ptr<Case>> fCases;
};

}  // namespace nktest

#endif
