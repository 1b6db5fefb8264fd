#ifndef NK_FIELDCHANGEWATCH_HH
#define NK_FIELDCHANGEWATCH_HH

#include <string>

// Watches the field that a stepper takes as constant over each step, and
// reports where it changes by more than the accuracy asked allows.  Such a
// stepper turns at the rate K = k B of one field value over a step, k =
// |q c_light| / |p| [1/mm per CLHEP field unit]; where the field varies, the
// turning it misses over a step of length h is about
//   missed = h |K_end - K_start|,
// and its direction is off by half of that.  The watch compares the field
// of consecutive step starts (a step that starts where the last one ended),
// or a step's start and end fields where the stepper has both, and reports
// when half the missed turning exceeds kStepShare of the accuracy asked:
// a step's error adds up over the track with those of the other steps, and
// the position error of a track of a hundred such steps stays near the
// accuracy times its length only if each of them keeps to a hundredth of
// it.  A uniform field never reports: its value is the same bit for bit.
//
// The results are not changed: a report is a warning "GeomField1002"
// through NkException.  Reports are rate-limited per thread, over every
// watch of the thread: the first kFullReports in full, then one line with
// the count at the 10th, 100th, 1000th ... step that missed, and one for
// the first step of each watch (each stepper) that missed, so that every
// stepper that missed says so at least once.  Nothing here
// allocates on the advance path: a report's text is formatted into a
// buffer reserved at construction and handed to the installed exception
// handler by reference (what the handler does with it is the host's).
// Owns nothing but that buffer.
class NkFieldChangeWatch {
 public:
  // origin names the stepper in the reports (static text).
  explicit NkFieldChangeWatch(const char* origin);

  // A step of the stepper starts at y (slots 0-5) in field B, for the
  // force coefficient magnitude |q c_light| (k is it over |p| of y), under
  // the relative accuracy eps (0 when the stepper was not told any:
  // kAccuracyWhenNotTold is used).  Compares with the last step when y is
  // its end.
  void StepStarts(const double y[], const double B[3], double coefficient,
                  double eps);
  // The step that started last ended at yOut (slots 0-5) after length h.
  void StepEnds(const double yOut[], double h);
  // The track ended at y (slots 0-5), in field B, after the step that
  // started last: compares B with that step's field when y is at the
  // step's end (the momentum may have been rescaled since), so that the
  // last step of an advance is watched too.  The next step start does not
  // compare again.
  void TrackEnds(const double y[], const double B[3], double coefficient,
                 double eps);
  // A step of length h saw B0 at its start and B1 at its end.
  void CompareEnds(const double B0[3], const double B1[3], double h, double k,
                   double eps);

  // Number of steps of the calling thread that missed, over every watch.
  static long MissedStepsOfThread();

  // The smallest accuracy the field managers ask by default.
  static constexpr double kAccuracyWhenNotTold = 5e-5;
  static constexpr double kStepShare = 0.01;
  static constexpr int kFullReports = 3;
  // Room for a report's text; longer text is cut.
  static constexpr int kMessageLength = 512;

 private:
  void Check(const double B0[3], const double B1[3], double h, double k,
             double eps);
  void Report(double missed, double relative, double h, double eps);
  // Sends the text in fText.
  void Send();

  const char* fOrigin;
  double fLastField[3];
  double fLastEnd[6];
  double fLastStep;
  bool fHasLastStep;
  bool fLastStepEnded;
  bool fReported;  // this watch has reported
  std::string fText;
};

#endif
