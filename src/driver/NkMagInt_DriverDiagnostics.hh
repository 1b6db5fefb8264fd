#ifndef NK_MAGINT_DRIVERDIAGNOSTICS_HH
#define NK_MAGINT_DRIVERDIAGNOSTICS_HH

#include "driver/NkMagInt_Driver.hh"
#include "track/NkFieldTrack.hh"

// What the driver says rather than computes: the rate-limited warnings of
// an advance that missed its accuracy or stopped short, and the tracing and
// warnings that code following or checking an integration calls through
// the driver's members of the same names (see NkMagInt_Driver).  Kept
// apart so that the advance path reads as its arithmetic.
//
// Points to the driver it speaks for and owns nothing; it lives for one
// call.  Every counter it keeps belongs to the calling thread.
class NkMagInt_DriverDiagnostics {
 public:
  explicit NkMagInt_DriverDiagnostics(const NkMagInt_Driver& driver)
      : fDriver(driver) {}

  // The warnings of AccurateAdvance, "GeomField1002" and "GeomField1001",
  // through the per-thread rate limit (NkMagInt_Driver::CountWarning).
  void ReportMissedAccuracy(double hstep, double x1, double x, double eps,
                            double errorRatio) const;
  void ReportStoppedShort(double hstep, double x1, double x, double eps,
                          NkMagInt_Driver::ShortStop why, double hLast) const;

  // As NkMagInt_Driver's members of the same names.
  void PrintStatus(const NkFieldTrack& StartFT, const NkFieldTrack& CurrentFT,
                   double requestStep, int subStepNo) const;
  void PrintStatus(const double* StartArr, double xstart,
                   const double* CurrentArr, double xcurrent,
                   double requestStep, int subStepNo) const;
  void PrintStat_Aux(const NkFieldTrack& aFieldTrack, double requestStep,
                     double step_len, int subStepNo, double subStepSize,
                     double dotVeloc_StartCurr) const;
  void WarnSmallStepSize(double hnext, double hstep, double h, double xDone,
                         int noSteps) const;
  void WarnTooManyStep(double x1start, double x2end, double xCurrent) const;
  void WarnEndPointTooFar(double endPointDist, double hStepSize,
                          double epsilonRelative, int debugFlag) const;

 private:
  const NkMagInt_Driver& fDriver;
};

#endif
