#include "steppers/NkConstRK4.hh"

#include <algorithm>
#include <sstream>

#include "fields/NkField.hh"
#include "host/NkException.hh"
#include "steppers/NkLineSection.hh"

namespace {
// Position and momentum.
constexpr int kIntegrated = 6;
// The time (slot 7) must be carried, so at least 8 slots.
constexpr int kMinStateVariables = 8;
}  // namespace

NkConstRK4::NkConstRK4(NkMag_EqRhs* magEquation, int numStateVariables)
    : NkMagErrorStepper(magEquation, kIntegrated, numStateVariables),
      fStartPoint(0.0, 0.0, 0.0),
      fHalfPoint(0.0, 0.0, 0.0),
      fEndPoint(0.0, 0.0, 0.0),
      fMidDerivative{},
      fTrialDerivative{},
      fTrialState{},
      fStartState{},
      fHalfState{},
      fHalfDerivative{},
      fFullStepState{},
      fMagEquation(magEquation),
      fStoredField{0.0, 0.0, 0.0},
      fForceCoefficient(0.0),
      fWatch("NkConstRK4::Stepper()") {
  if (numStateVariables < kMinStateVariables) {
    std::ostringstream message;
    message << "The number of State variables at least 8 " << std::endl
            << "Instead it is - numStateVariables= " << numStateVariables;
    NkException("NkConstRK4::NkConstRK4()", "GeomField0002", kNkFatal, message,
                "Use another Stepper!");
  } else if (numStateVariables > kStateArrayLength) {
    // A state array has no slots beyond 12.
    std::ostringstream message;
    message << "The number of State variables at most 12 " << std::endl
            << "Instead it is - numStateVariables= " << numStateVariables;
    NkException("NkConstRK4::NkConstRK4()", "GeomField0002", kNkFatal, message,
                "Use another Stepper!");
  }
  RefuseSpinEquation("NkConstRK4::NkConstRK4()");
}

NkConstRK4::~NkConstRK4() = default;

void NkConstRK4::Stepper(const double y[], const double dydx[], double h,
                         double yOut[], double yErr[]) {
  // Every array here holds kStateArrayLength slots, whatever count the
  // constructor was given.
  const int nstate =
      std::clamp(GetNumberOfStateVariables(), 0, kStateArrayLength);
  // Richardson factor 1 / (2^order - 1), formed in integers.
  const double correction =
      1.0 / static_cast<double>((1 << IntegratorOrder()) - 1);

  for (int i = 0; i < nstate; ++i) fStartState[i] = y[i];
  // The time of the lookup point, even when too few slots were asked for.
  fStartState[7] = y[7];
  for (int i = kIntegrated; i < nstate; ++i) yOut[i] = y[i];
  fHalfState[7] = y[7];
  fFullStepState[7] = y[7];
  yErr[7] = 0.0;

  // The one field lookup of the step; a full-size buffer, since the
  // equation's field may write more than B.
  const double point[4] = {fStartState[0], fStartState[1], fStartState[2],
                           fStartState[7]};
  double value[kMaxFieldComponents];
  fMagEquation->GetFieldValue(point, value);
  fStoredField[0] = value[0];
  fStoredField[1] = value[1];
  fStoredField[2] = value[2];
  fForceCoefficient = fMagEquation->GetForceCoefficient();
  fWatch.StepStarts(fStartState, fStoredField,
                    std::fabs(fForceCoefficient / CLHEP::eplus),
                    GetAccuracyInUse());

  DumbStepper(fStartState, dydx, h * 0.5, fHalfState);
  RhsWithStoredField(fHalfState, fHalfDerivative);
  DumbStepper(fHalfState, fHalfDerivative, h * 0.5, yOut);
  fHalfPoint.set(fHalfState[0], fHalfState[1], fHalfState[2]);

  DumbStepper(fStartState, dydx, h, fFullStepState);

  for (int i = 0; i < kIntegrated; ++i) {
    yErr[i] = yOut[i] - fFullStepState[i];
    yOut[i] = yErr[i] * correction + yOut[i];
  }

  fStartPoint.set(fStartState[0], fStartState[1], fStartState[2]);
  fEndPoint.set(yOut[0], yOut[1], yOut[2]);
  fWatch.StepEnds(yOut, h);
}

void NkConstRK4::DumbStepper(const double yIn[], const double dydx[], double h,
                             double yOut[]) {
  const double hh = h * 0.5;
  const double h6 = h / 6.0;
  // Also here: DumbStepper may be called on its own.
  fForceCoefficient = fMagEquation->GetForceCoefficient();

  for (int i = 0; i < kIntegrated; ++i) fTrialState[i] = hh * dydx[i] + yIn[i];
  RhsWithStoredField(fTrialState, fTrialDerivative);  // k2

  for (int i = 0; i < kIntegrated; ++i)
    fTrialState[i] = hh * fTrialDerivative[i] + yIn[i];
  RhsWithStoredField(fTrialState, fMidDerivative);  // k3

  for (int i = 0; i < kIntegrated; ++i) {
    fTrialState[i] = h * fMidDerivative[i] + yIn[i];
    fMidDerivative[i] += fTrialDerivative[i];  // k2 + k3
  }
  RhsWithStoredField(fTrialState, fTrialDerivative);  // k4

  for (int i = 0; i < kIntegrated; ++i) {
    yOut[i] = ((dydx[i] + fTrialDerivative[i]) +
               (fMidDerivative[i] + fMidDerivative[i])) *
                  h6 +
              yIn[i];
  }
}

double NkConstRK4::DistChord() const {
  // != is true for a NaN component, which takes the segment form.
  if (fStartPoint.x() != fEndPoint.x() || fStartPoint.y() != fEndPoint.y() ||
      fStartPoint.z() != fEndPoint.z()) {
    return NkLineSection::Distline(fHalfPoint, fStartPoint, fEndPoint);
  }
  const Hep3Vector d = fHalfPoint - fStartPoint;
  return std::sqrt(d.x() * d.x() + d.y() * d.y() + d.z() * d.z());
}

void NkConstRK4::AdvanceEnds(const double y[]) {
  const double point[4] = {y[0], y[1], y[2], y[7]};
  double value[kMaxFieldComponents];
  fMagEquation->GetFieldValue(point, value);
  fWatch.TrackEnds(y, value,
                   std::fabs(fMagEquation->GetForceCoefficient() / CLHEP::eplus),
                   GetAccuracyInUse());
}
