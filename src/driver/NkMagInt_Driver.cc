#include "driver/NkMagInt_Driver.hh"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include <CLHEP/Units/PhysicalConstants.h>

#include "equations/NkMag_EqRhs.hh"
#include "host/NkException.hh"
#include "host/NkGeometryTolerance.hh"
#include "host/NkIos.hh"

const double NkMagInt_Driver::max_stepping_increase = 5.0;
const double NkMagInt_Driver::max_stepping_decrease = 0.1;
const int NkMagInt_Driver::fMaxStepBase = 250;

namespace {
constexpr double kSafetyFactor = 0.9;     // of the step-size control
constexpr double kSmallestFraction = 1e-12;
constexpr int kMinStateVariables = kStateArrayLength;
constexpr int kMaxTrialsPerSubStep = 100;  // retries in OneGoodStep
// Shortest accepted first sub-step, relative to the requested length.
constexpr double kMinInitialFraction = 1e-6;
// A sub-step whose end points lie this much farther apart than its length
// counts as bad.
constexpr double kEndPointExcess = 1e-6;
constexpr double kSmallestFractionLow = 1e-16;
constexpr double kSmallestFractionHigh = 1e-8;
// Diagnostics.
constexpr int kStatusPrecision = 5;        // of a status line
constexpr int kNormPrecision = 3;          // of |N|^2 - 1
constexpr int kDotPrecision = 6;           // of N(0).N
constexpr double kInitialStepMark = -1.0;  // requestStep of the initial step
// Above this verbose level a status prints the header and the start track
// every time, and no current track.
constexpr int kVerboseStartOnly = 3;
constexpr int kLongWarnings = 10;          // long forms per thread
constexpr int kVerboseAlwaysLong = 10;     // above it: always the long form
constexpr int kDebugAlwaysWarn = 1;        // above it: always warn
constexpr int kDebugAlwaysLong = 2;        // above it: always the long form
// A new largest end-point excess is worth a warning only when it beats
// the last one by more than this factor.
constexpr double kNewMaximumMargin = 1.05;
constexpr double kPercent = 100.0;

// Counters of the diagnostics stop at the largest int instead of
// overflowing.
void CountUp(int& counter) {
  if (counter < INT_MAX) ++counter;
}
}  // namespace

NkMagInt_Driver::NkMagInt_Driver(double hminimum,
                                 NkMagIntegratorStepper* pStepper,
                                 int numberOfComponents,
                                 int statisticsVerbosity)
    : fMinimumStep(hminimum),
      fSmallestFraction(kSmallestFraction),
      fNumberOfVariables(numberOfComponents),
      fMinStateVariables(kMinStateVariables),
      fNumberOfStateVariables(std::max(numberOfComponents, fMinStateVariables)),
      fSafety(kSafetyFactor),
      fStatisticsVerbosity(statisticsVerbosity),
      fStepper(pStepper) {
  if (numberOfComponents < 0 || numberOfComponents > kStateArrayLength) {
    std::ostringstream message;
    message << "Number of integrated variables " << numberOfComponents
            << " is outside 0.." << kStateArrayLength << ".";
    NkException("NkMagInt_Driver::NkMagInt_Driver()", "GeomField0002",
                kNkFatal, message);
    fNumberOfVariables = std::clamp(numberOfComponents, 0, kStateArrayLength);
    fNumberOfStateVariables = kStateArrayLength;
  }
  const int order = CheckedOrder();
  fEnergyConserving =
      fStepper &&
      dynamic_cast<const NkMag_EqRhs*>(fStepper->GetEquationOfMotion()) !=
          nullptr;
  fMaxNumberOfSteps = fMaxStepBase / order;
  fPshrnk = -1.0 / order;
  fPgrow = -1.0 / (1.0 + order);
  fErrcon = std::pow(max_stepping_increase / fSafety, 1.0 / fPgrow);

  if (fStatisticsVerbosity > 1) {
    Nkcout << "MagIntDriver version: Accur-Adv: "
           << "invE_nS, QuickAdv-2sqrt with Statistics "
           << " enabled " << std::endl;
  }
}

int NkMagInt_Driver::CheckedOrder() const {
  if (!fStepper) {
    NkException("NkMagInt_Driver::NkMagInt_Driver()", "GeomField0002",
                kNkFatal, "No stepper given to the driver.");
    return 1;
  }
  const int order = fStepper->IntegratorOrder();
  if (order < 1) {
    std::ostringstream message;
    message << "Stepper order " << order << " is below 1.";
    NkException("NkMagInt_Driver::NkMagInt_Driver()", "GeomField0002",
                kNkFatal, message);
    return 1;
  }
  return order;
}

NkMagInt_Driver::~NkMagInt_Driver() {
  if (fStatisticsVerbosity > 1) PrintStatisticsReport();
}

bool NkMagInt_Driver::AccurateAdvance(NkFieldTrack& y_current, double hstep,
                                      double eps, double hinitial) {
  fInaccurateSubSteps = 0;
  fWorstErrorRatio = 0.0;
  if (hstep == 0.0) {
    std::ostringstream message;
    message << "Proposed step is zero; hstep = " << hstep << " !";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField1001",
                kNkWarning, message);
    return true;
  }
  if (hstep < 0.0) {
    std::ostringstream message;
    message << "Invalid run condition." << std::endl
            << "Proposed step is negative; hstep = " << hstep << "."
            << std::endl
            << "Requested step cannot be negative! Aborting event.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                kNkEventAbort, message);
    return false;
  }
  if (!std::isfinite(hstep) || !fStepper) {
    // A NaN or infinite length cannot be integrated; the track is left as
    // it was rather than filled with non-numbers.
    std::ostringstream message;
    message << "Invalid run condition." << std::endl
            << (fStepper ? "Proposed step is not finite; hstep = "
                         : "No stepper; hstep = ")
            << hstep << "." << std::endl
            << "Aborting event.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                kNkEventAbort, message);
    return false;
  }
  if (const char* unusable = UnusableStatePart(y_current)) {
    std::ostringstream message;
    message << "Invalid run condition." << std::endl
            << "The track's " << unusable << ": " << y_current << std::endl
            << "Aborting event.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                kNkEventAbort, message);
    return false;
  }

  double ystart[kStateArrayLength], y[kStateArrayLength];
  double dydx[kStateArrayLength] = {};
  y_current.StoreToArray(ystart);

  const double x1 = y_current.GetCurveLength();
  const double x2 = x1 + hstep;
  if (x2 == x1) {
    // The curve length could not record the advance.
    std::ostringstream message;
    message << "Invalid run condition." << std::endl
            << "Proposed step " << hstep
            << " mm is below the representable increment of the curve "
               "length "
            << x1 << " mm." << std::endl
            << "Aborting event.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                kNkEventAbort, message);
    return false;
  }
  const double startMomentum = std::sqrt(MomentumSquared(ystart));
  fStepper->SetAccuracyInUse(eps);

  double h = hstep;
  if (hinitial > 0.0 && hinitial < hstep &&
      hinitial > kMinInitialFraction * hstep) {
    h = hinitial;
  }

  double x = x1;
  for (int i = 0; i < fNumberOfStateVariables; ++i) y[i] = ystart[i];

  double hdid = 0.0, hnext = 0.0;
  bool lastStep = false;
  int nstp = 1;
  do {
    const Hep3Vector startPosition(y[0], y[1], y[2]);

    if (fStepper->NeedsStartDerivatives()) {
      fStepper->ComputeRightHandSide(y, dydx);
    }
    ++fNumTotalSteps;

    if (h > fMinimumStep) {
      OneGoodStep(y, dydx, x, h, eps, hdid, hnext);
    } else {
      // Too short for error control: one quick step.
      NkFieldTrack yFldTrk(Hep3Vector(0, 0, 0), Hep3Vector(0, 0, 0), 0.0, 0.0,
                           0.0, 0.0, 0.0, 0.0, nullptr);
      double dchord_step = 0.0, dyerr_pos_sq = 0.0, dyerr_mom_rel_sq = 0.0;
      yFldTrk.LoadFromArray(y, fNumberOfVariables);
      double yarrin[kStateArrayLength], yarrout[kStateArrayLength] = {};
      yFldTrk.StoreToArray(yarrin);
      if (QuickStep(yarrin, dydx, h, yarrout, dchord_step, dyerr_pos_sq,
                    dyerr_mom_rel_sq)) {
        LoadStepEnd(yFldTrk, yarrin, yarrout, h);
      }
      yFldTrk.StoreToArray(y);
      const double dyerr = ErrorLength(dyerr_pos_sq, dyerr_mom_rel_sq, h);

      // The error against the tolerances of a controlled sub-step.
      const double eps_pos = eps * std::max(h, fMinimumStep);
      const double errmax_sq =
          std::max(dyerr_pos_sq / (eps_pos * eps_pos),
                   dyerr_mom_rel_sq / (eps * eps));
      if (!(errmax_sq <= 1.0)) {
        CountUp(fInaccurateSubSteps);
        fWorstErrorRatio = std::fmax(fWorstErrorRatio, std::sqrt(errmax_sq));
      }

      ++fNumSmallSteps;
      fDyerrMax = std::max(fDyerrMax, dyerr);
      fDyerrPosSmallSum += dyerr;
      fSumHSmall += h;
      if (nstp <= 1) ++fNumInitialSmallSteps;

      if (h == 0.0) {
        NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                    kNkFatal, "Integration Step became Zero!");
      }
      hdid = h;
      x += h;
      hnext = ComputeNewStepSize((dyerr / h) / eps, h);
    }
    if (fHoldMomentumMagnitude) RescaleMomentum(y, startMomentum);

    const Hep3Vector endPosition(y[0], y[1], y[2]);
    if ((endPosition - startPosition).mag() >= (1.0 + kEndPointExcess) * hdid) {
      ++fNumBadSteps;
    }

    // h is still the length attempted in this pass.
    if (h < eps * hstep || h < fSmallestFraction * x1) {
      lastStep = true;
    } else {
      h = (std::fabs(hnext) <= fMinimumStep) ? fMinimumStep : hnext;
      if (x + h > x2) h = x2 - x;
      if (h == 0.0) lastStep = true;
    }
  } while ((nstp++ <= fMaxNumberOfSteps) && (x < x2) && !lastStep);
  fStepper->AdvanceEnds(y);

  if (!IsFinitePhaseState(y)) {
    std::ostringstream message;
    message << "Invalid run condition." << std::endl
            << "The integration from " << y_current
            << " ended in a state that is not finite." << std::endl
            << "Aborting event.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                kNkEventAbort, message,
                "The field or the equation's charge, momentum or mass is "
                "probably not finite.");
    return false;
  }

  bool succeeded = (nstp <= fMaxNumberOfSteps) && (x >= x2);

  LoadStepEnd(y_current, ystart, y, x - x1);
  y_current.SetCurveLength(x);

  if (fInaccurateSubSteps > 0) {
    std::ostringstream message;
    message << fInaccurateSubSteps
            << " sub-step(s) at or below the minimum step of " << fMinimumStep
            << " mm missed the accuracy asked (" << eps
            << "): the worst error was " << fWorstErrorRatio
            << " times the accuracy asked." << std::endl
            << "Advance of " << hstep << " mm from curve length " << x1
            << " mm.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField1002",
                kNkWarning, message,
                "Lower the minimum step, or use a helical stepper where the "
                "radius of curvature lies below it.");
    succeeded = false;
  }
  return succeeded;
}

const char* NkMagInt_Driver::DescribeUnusableState(
    const NkFieldTrack& track) {
  const Hep3Vector position = track.GetPosition();
  const Hep3Vector momentum = track.GetMomentum();
  if (!(std::isfinite(position.x()) && std::isfinite(position.y()) &&
        std::isfinite(position.z()))) {
    return "position is not finite";
  }
  if (!(std::isfinite(momentum.x()) && std::isfinite(momentum.y()) &&
        std::isfinite(momentum.z()))) {
    return "momentum is not finite";
  }
  // Also a momentum too small to square: nothing to take a direction from.
  if (!(momentum.mag2() > 0.0)) return "momentum is zero";
  if (std::isnan(track.GetCharge())) return "charge is not a number";
  if (!std::isfinite(track.GetCurveLength())) {
    return "curve length is not finite";
  }
  return nullptr;
}

void NkMagInt_Driver::SetHoldMomentumMagnitude(bool hold) {
  fHoldMomentumMagnitude = hold && fEnergyConserving;
}

void NkMagInt_Driver::RescaleToMomentumOf(double y[], const double yStart[]) {
  RescaleMomentum(y, std::sqrt(MomentumSquared(yStart)));
}

void NkMagInt_Driver::RescaleMomentum(double y[], double momentum) {
  const double scale = momentum / std::sqrt(MomentumSquared(y));
  y[3] *= scale;
  y[4] *= scale;
  y[5] *= scale;
}

void NkMagInt_Driver::OneGoodStep(double y[], const double dydx[], double& x,
                                  double htry, double eps_rel_max,
                                  double& hdid, double& hnext) {
  if (!fStepper) {  // reported at construction; nothing moves
    hdid = 0.0;
    hnext = 0.0;
    return;
  }
  double yerr[kStateArrayLength] = {};
  double ytemp[kStateArrayLength] = {};

  const double inv_eps_vel_sq = 1.0 / (eps_rel_max * eps_rel_max);
  const double spin_mag2 = y[9] * y[9] + y[10] * y[10] + y[11] * y[11];
  const bool hasSpin = spin_mag2 > 0.0;

  double h = htry;
  // Length over which the state in ytemp was integrated: x and hdid advance
  // by it, so that position and curve length always agree.
  double hIntegrated = h;
  double errpos_sq = 0.0, errvel_sq = 0.0, errmax_sq = 0.0;

  for (int trial = 0; trial < kMaxTrialsPerSubStep; ++trial) {
    fStepper->Stepper(y, dydx, h, ytemp, yerr);
    hIntegrated = h;

    const double eps_pos = eps_rel_max * std::max(h, fMinimumStep);
    errpos_sq = (yerr[0] * yerr[0] + yerr[1] * yerr[1] + yerr[2] * yerr[2]) /
                (eps_pos * eps_pos);
    errvel_sq = (yerr[3] * yerr[3] + yerr[4] * yerr[4] + yerr[5] * yerr[5]) /
                (y[3] * y[3] + y[4] * y[4] + y[5] * y[5]) * inv_eps_vel_sq;
    // The position error wins ties and failed comparisons (NaN).
    errmax_sq = (errvel_sq > errpos_sq) ? errvel_sq : errpos_sq;
    if (hasSpin) {
      const double errspin_sq =
          (yerr[9] * yerr[9] + yerr[10] * yerr[10] + yerr[11] * yerr[11]) /
          spin_mag2 * inv_eps_vel_sq;
      errmax_sq = (errspin_sq > errmax_sq) ? errspin_sq : errmax_sq;
    }

    if (errmax_sq <= 1.0) break;  // a NaN error fails here

    const double htemp = fSafety * h * std::pow(errmax_sq, 0.5 * fPshrnk);
    const double hlimit = max_stepping_decrease * h;
    h = (hlimit > htemp || std::isnan(htemp)) ? hlimit : htemp;

    if (x + h == x) {
      Nkcerr << "NkMagIntegratorDriver::OneGoodStep:" << std::endl
             << "  Stepsize underflow in Stepper " << std::endl;
      Nkcerr << "  Step's start x=" << x << " and end x= " << x + h
             << " are equal !! " << std::endl
             << "  Due to step-size= " << h
             << " . Note that input step was " << htry << std::endl;
      break;
    }
  }

  fSumHLarge += hIntegrated;
  fDyerrPosLargeSqSum += errpos_sq;
  fDyerrVelLargeSqSum += hIntegrated * errvel_sq * hIntegrated;

  if (errmax_sq > fErrcon * fErrcon) {
    hnext = fSafety * h * std::pow(errmax_sq, 0.5 * fPgrow);
  } else {
    hnext = max_stepping_increase * h;
  }

  hdid = hIntegrated;
  x += hIntegrated;
  for (int k = 0; k < fNumberOfVariables; ++k) y[k] = ytemp[k];
}

bool NkMagInt_Driver::QuickAdvance(NkFieldTrack& y_posvel,
                                   const double dydx[], double hstep,
                                   double& dchord_step, double& dyerr) {
  double yarrin[kStateArrayLength];
  double yarrout[kStateArrayLength] = {};
  y_posvel.StoreToArray(yarrin);
  if (!QuickTrial(yarrin, dydx, hstep, yarrout, dchord_step, dyerr)) {
    return false;
  }
  LoadTrialEnd(y_posvel, yarrin, yarrout, hstep, y_posvel.GetCurveLength());
  return true;
}

bool NkMagInt_Driver::QuickAdvance(NkFieldTrack& /*y_posvel*/,
                                   const double* /*dydx*/, double /*hstep*/,
                                   double& /*dchord_step*/,
                                   double& /*dyerr_pos_sq*/,
                                   double& /*dyerr_mom_rel_sq*/) {
  NkException("NkMagInt_Driver::QuickAdvance()", "GeomField0001", kNkFatal,
              "Not yet implemented.");
  return true;
}

double NkMagInt_Driver::ComputeNewStepSize(double errMaxNorm,
                                           double hstepCurrent) const {
  if (errMaxNorm > 1.0) {
    return fSafety * hstepCurrent * std::pow(errMaxNorm, fPshrnk);
  }
  if (errMaxNorm > 0.0) {
    return fSafety * hstepCurrent * std::pow(errMaxNorm, fPgrow);
  }
  return max_stepping_increase * hstepCurrent;
}

double NkMagInt_Driver::ComputeNewStepSize_WithinLimits(
    double errMaxNorm, double hstepCurrent) const {
  if (errMaxNorm > 1.0) {
    const double hnew = fSafety * hstepCurrent * std::pow(errMaxNorm, fPshrnk);
    const double hlimit = max_stepping_decrease * hstepCurrent;
    return (hlimit > hnew) ? hlimit : hnew;
  }
  if (errMaxNorm > fErrcon) {
    return fSafety * hstepCurrent * std::pow(errMaxNorm, fPgrow);
  }
  return max_stepping_increase * hstepCurrent;
}

void NkMagInt_Driver::SetSmallestFraction(double newFraction) {
  if (newFraction > kSmallestFractionLow && newFraction < kSmallestFractionHigh) {
    fSmallestFraction = newFraction;
  } else {
    Nkcerr << "Warning: SmallestFraction not changed. " << std::endl
           << "  Proposed value was " << newFraction << std::endl
           << "  Value must be between 1.e-8 and 1.e-16" << std::endl;
  }
}

void NkMagInt_Driver::PrintStatisticsReport() const {
  const std::streamsize oldPrecision = Nkcout.precision(6);
  Nkcout << "NkMagInt_Driver Statistics of steps undertaken. " << std::endl;
  Nkcout << "NkMagInt_Driver: Number of Steps: "
         << " Total= " << fNumTotalSteps << " Bad= " << fNumBadSteps
         << " Small= " << fNumSmallSteps
         << " Non-initial small= " << (fNumSmallSteps - fNumInitialSmallSteps)
         << std::endl;
  Nkcout << "MID dyerr: "
         << " maximum= " << fDyerrMax << " Sum small= " << fDyerrPosSmallSum
         << " std::sqrt(Sum large^2): pos= " << std::sqrt(fDyerrPosLargeSqSum)
         << " vel= " << std::sqrt(fDyerrVelLargeSqSum)
         << " Total h-distance: small= " << fSumHSmall
         << " large= " << fSumHLarge << std::endl;
  Nkcout.precision(oldPrecision);
}

void NkMagInt_Driver::PrintStatus(const NkFieldTrack& StartFT,
                                  const NkFieldTrack& CurrentFT,
                                  double requestStep, int subStepNo) const {
  const std::streamsize oldPrecision = Nkcout.precision(kStatusPrecision);
  const double step_len = CurrentFT.GetCurveLength() - StartFT.GetCurveLength();
  const double dot =
      StartFT.GetMomentumDirection().dot(CurrentFT.GetMomentumDirection());

  int subStep = subStepNo;
  if (subStep <= 1 || fVerboseLevel > kVerboseStartOnly) {
    Nkcout << std::setw(6) << " " << std::setw(25)
           << " NkMagInt_Driver: Current Position  and  Direction"
           << " " << std::endl;
    Nkcout << std::setw(5) << "Step#" << " " << std::setw(7) << "s-curve"
           << " " << std::setw(9) << "X(mm)" << " " << std::setw(9)
           << "Y(mm)" << " " << std::setw(9) << "Z(mm)" << " "
           << std::setw(8) << " N_x " << " " << std::setw(8) << " N_y "
           << " " << std::setw(8) << " N_z " << " " << std::setw(8)
           << " N^2-1 " << " " << std::setw(10) << " N(0).N " << " "
           << std::setw(7) << "KinEner " << " " << std::setw(12)
           << "Track-l" << " " << std::setw(12) << "Step-len" << " "
           << std::setw(12) << "Step-len" << " " << std::setw(9)
           << "ReqStep" << " " << std::endl;
    // The lowest int has no positive counterpart.
    subStep = (subStep == INT_MIN) ? INT_MAX : -subStep;
  }
  if (subStep <= 0) {
    PrintStat_Aux(StartFT, requestStep, 0.0, 0, 0.0, 1.0);
  }
  if (fVerboseLevel <= kVerboseStartOnly) {
    Nkcout.precision(kStatusPrecision);
    PrintStat_Aux(CurrentFT, requestStep, step_len, subStep, step_len, dot);
  }
  Nkcout.precision(oldPrecision);
}

void NkMagInt_Driver::PrintStatus(const double* StartArr, double xstart,
                                  const double* CurrentArr, double xcurrent,
                                  double requestStep, int subStepNo) const {
  NkFieldTrack startTrack(Hep3Vector(0, 0, 0), Hep3Vector(0, 0, 0), 0.0, 0.0,
                          0.0, 0.0, 0.0, 0.0, nullptr);
  NkFieldTrack currentTrack(startTrack);
  startTrack.LoadFromArray(StartArr, fNumberOfVariables);
  currentTrack.LoadFromArray(CurrentArr, fNumberOfVariables);
  startTrack.SetCurveLength(xstart);
  currentTrack.SetCurveLength(xcurrent);
  PrintStatus(startTrack, currentTrack, requestStep, subStepNo);
}

void NkMagInt_Driver::PrintStat_Aux(const NkFieldTrack& aFieldTrack,
                                    double requestStep, double step_len,
                                    int subStepNo, double subStepSize,
                                    double dotVeloc_StartCurr) const {
  // Per thread: the lines one thread prints follow each other.
  thread_local double oldCurveLength = 0.0;
  thread_local double oldSubStepLength = 0.0;

  const std::streamsize p0 = Nkcout.precision();
  const double curveLength = aFieldTrack.GetCurveLength();
  const Hep3Vector position = aFieldTrack.GetPosition();
  const Hep3Vector direction = aFieldTrack.GetMomentumDirection();

  if (subStepNo >= 0) {
    Nkcout << std::setw(5) << subStepNo << " ";
  } else {
    Nkcout << std::setw(5) << "Start" << " ";
  }
  Nkcout << std::setw(7) << curveLength;
  Nkcout << std::setw(9) << position.x() << " " << std::setw(9)
         << position.y() << " " << std::setw(9) << position.z() << " "
         << std::setw(8) << direction.x() << " " << std::setw(8)
         << direction.y() << " " << std::setw(8) << direction.z() << " ";
  Nkcout.precision(kNormPrecision);
  Nkcout << std::setw(8) << direction.mag2() - 1.0 << " ";
  Nkcout.precision(kDotPrecision);
  Nkcout << std::setw(10) << dotVeloc_StartCurr << " ";
  Nkcout.precision(p0);
  Nkcout << std::setw(7) << aFieldTrack.GetKineticEnergy();
  Nkcout << std::setw(12) << step_len << " ";

  // The length since the track printed last; a repeated start line
  // (subStepNo -1) carries the previous one.
  double subStepLength = 0.0;
  if (curveLength > oldCurveLength) {
    subStepLength = curveLength - oldCurveLength;
  } else if (subStepNo == -1) {
    subStepLength = oldSubStepLength;
  }
  oldCurveLength = curveLength;
  oldSubStepLength = subStepLength;

  Nkcout << std::setw(12) << subStepLength << " ";
  Nkcout << std::setw(12) << subStepSize << " ";
  if (requestStep != kInitialStepMark) {
    Nkcout << std::setw(9) << requestStep << " ";
  } else {
    Nkcout << std::setw(9) << " InitialStep " << " ";
  }
  Nkcout << std::endl;
}

void NkMagInt_Driver::WarnSmallStepSize(double hnext, double hstep, double h,
                                        double xDone, int noSteps) const {
  thread_local int noWarningsIssued = 0;  // of the calling thread

  std::ostringstream message;
  if (noWarningsIssued < kLongWarnings || fVerboseLevel > kVerboseAlwaysLong) {
    message << "The stepsize for the next iteration, " << hnext
            << ", is too small - in Step number " << noSteps << "."
            << std::endl
            << "The minimum for the driver is " << fMinimumStep << std::endl
            << "Requested integr. length was " << hstep << " ." << std::endl
            << "The size of this sub-step was " << h << " ." << std::endl
            << "The integrations has already gone " << xDone;
  } else {
    message << "Too small 'next' step " << hnext << ", step-no: " << noSteps
            << std::endl
            << ", this sub-step: " << h << ",  req_tot_len: " << hstep
            << ", done: " << xDone << ", min: " << fMinimumStep;
  }
  NkException("NkMagInt_Driver::WarnSmallStepSize()", "GeomField1001",
              kNkWarning, message);
  CountUp(noWarningsIssued);
}

void NkMagInt_Driver::WarnTooManyStep(double x1start, double x2end,
                                      double xCurrent) const {
  std::ostringstream message;
  message << "The number of steps used in the Integration driver"
          << " (Runge-Kutta) is too many." << std::endl
          << "Integration of the interval was not completed !" << std::endl
          << "Only a " << ((xCurrent - x1start) * kPercent) / (x2end - x1start)
          << " % fraction of it was done.";
  NkException("NkMagInt_Driver::WarnTooManyStep()", "GeomField1001",
              kNkWarning, message);
}

void NkMagInt_Driver::WarnEndPointTooFar(double endPointDist,
                                         double hStepSize,
                                         double epsilonRelative,
                                         int debugFlag) const {
  // Of the calling thread, so that threads neither race on them nor quiet
  // each other's warnings.
  thread_local int noWarnings = 0;
  thread_local double maxRelError = 0.0;

  const double prevMaxRelError = maxRelError;
  // A relative excess needs a positive curve length: a zero or negative one
  // would make the thread's maximum infinite or lower it.
  if (hStepSize > 0.0 && endPointDist > (1.0 + prevMaxRelError) * hStepSize) {
    maxRelError = endPointDist / hStepSize - 1.0;
  }
  if (debugFlag == 0) return;

  const double surfaceTolerance =
      NkGeometryTolerance::GetInstance()->GetSurfaceTolerance();
  if (!(hStepSize > surfaceTolerance)) return;

  const bool isNewMax =
      endPointDist > (1.0 + kNewMaximumMargin * prevMaxRelError) * hStepSize;
  const bool beyondAccuracy =
      endPointDist >= (1.0 + epsilonRelative) * hStepSize;
  if (!(debugFlag > kDebugAlwaysWarn || isNewMax || beyondAccuracy)) return;

  const int issuedBefore = noWarnings;
  CountUp(noWarnings);
  std::ostringstream message;
  if (issuedBefore < kLongWarnings || debugFlag > kDebugAlwaysLong) {
    message << "The integration produced an end-point which " << std::endl
            << "is further from the start-point than the curve length."
            << std::endl;
  }
  message << "  Distance of endpoints = " << endPointDist
          << ", curve length = " << hStepSize << std::endl
          << "  Difference (curveLen-endpDist)= " << (hStepSize - endPointDist)
          << ", relative = " << (hStepSize - endPointDist) / hStepSize
          << ", epsilon =  " << epsilonRelative;
  NkException("NkMagInt_Driver::WarnEndPointTooFar()", "GeomField1001",
              kNkWarning, message);
}
