/*
 * Makes each step twice, as two half steps and as one full step, and uses the difference both as
 * the error and to improve the result. StepNoErr does the plain steps through four stages and
 * hands back the last field it looked up. Stepper reuses that field for the derivatives at the
 * middle, which saves a lookup. DistChord then reads the start, half-way and corrected end points
 * that Stepper stored.
 */
#include "steppers/NkRKG3_Stepper.hh"

#include <cmath>

#include "host/NkException.hh"
#include "steppers/NkLineSection.hh"

NkRKG3_Stepper::NkRKG3_Stepper(NkMag_EqRhs* equation)
    : NkMagIntegratorStepper(equation, kIntegrated, kStateArrayLength),
      fStartPoint(0.0, 0.0, 0.0),
      fHalfPoint(0.0, 0.0, 0.0),
      fEndPoint(0.0, 0.0, 0.0) {
  RefuseSpinEquation("NkRKG3_Stepper::NkRKG3_Stepper()");
}

NkRKG3_Stepper::~NkRKG3_Stepper() = default;

void NkRKG3_Stepper::StepNoErr(const double yIn[], const double dydx[],
                               double h, double yOut[], double field[]) {
  NkEquationOfMotion* equation = GetEquationOfMotion();
  // The start momentum must not be zero, since every stage is scaled by its inverse.
  const double momentum =
      std::sqrt(yIn[3] * yIn[3] + yIn[4] * yIn[4] + yIn[5] * yIn[5]);
  const double invMomentum = 1.0 / momentum;

  double stage[kStateArrayLength] = {};
  double deriv[kStateArrayLength] = {};
  // All stages are evaluated at the start time.
  stage[7] = yIn[7];
  // Changes of the unit direction over the step at the four stages.
  double k1[3], k2[3], k3[3], k4[3];

  // k1 already contains one factor h, so k1 h/8 is the h^2/8 term. With h = 8, p = (100, 0, 0) and
  // dydx[4] = 1, k1 is (0, 0.08, 0), the position moves by (4, 0.08, 0) and the momentum becomes
  // (100, 4, 0).
  for (int c = 0; c < 3; ++c) {
    k1[c] = (h * dydx[3 + c]) * invMomentum;
    stage[c] =
        ((yIn[3 + c] * 0.5) * invMomentum + k1[c] * kStageCurvature) * h +
        yIn[c];
    stage[3 + c] = (k1[c] * 0.5) * momentum + yIn[3 + c];
  }
  equation->EvaluateRhsReturnB(stage, deriv, field);

  // Same position as stage 2, so the field is reused.
  for (int c = 0; c < 3; ++c) {
    k2[c] = (h * deriv[3 + c]) * invMomentum;
    stage[3 + c] = (k2[c] * 0.5) * momentum + yIn[3 + c];
  }
  equation->EvaluateRhsGivenB(stage, field, deriv);

  for (int c = 0; c < 3; ++c) {
    k3[c] = (h * deriv[3 + c]) * invMomentum;
    stage[c] = (invMomentum * yIn[3 + c] + k3[c] * 0.5) * h + yIn[c];
    stage[3 + c] = k3[c] * momentum + yIn[3 + c];
  }
  // This overwrites the mid-step field, so the caller receives the one at the estimated end.
  equation->EvaluateRhsReturnB(stage, deriv, field);

  for (int c = 0; c < 3; ++c) {
    k4[c] = (h * deriv[3 + c]) * invMomentum;
    yOut[c] =
        (invMomentum * yIn[3 + c] + ((k1[c] + k2[c]) + k3[c]) * kSixth) * h +
        yIn[c];
    // The stages weigh 1/6, 2/6, 2/6 and 1/6. The momentum is not rescaled afterwards, so its
    // magnitude holds only to the accuracy of the step.
    yOut[3 + c] =
        ((k4[c] + ((k1[c] + (k2[c] + k2[c])) + (k3[c] + k3[c]))) * momentum) *
            kSixth +
        yIn[3 + c];
  }
  yOut[6] = yIn[6];
  yOut[7] = yIn[7];
}

void NkRKG3_Stepper::Stepper(const double y[], const double dydx[], double h,
                             double yOut[], double yErr[]) {
  double start[kStateArrayLength] = {};
  double middle[kStateArrayLength] = {};
  double middleDeriv[kStateArrayLength] = {};
  double field[kMaxFieldComponents] = {};
  // Working from a copy is what lets yOut be the same array as y.
  for (int i = 0; i < 8; ++i) start[i] = y[i];
  const double hh = h * 0.5;

  StepNoErr(start, dydx, hh, middle, field);
  // The field at the half step's estimated end stands in for the field at
  // its result.
  GetEquationOfMotion()->EvaluateRhsGivenB(middle, field, middleDeriv);
  StepNoErr(middle, middleDeriv, hh, yOut, field);
  // The half-way point must be saved before the full step below reuses middle for its result.
  fHalfPoint.set(middle[0], middle[1], middle[2]);

  StepNoErr(start, dydx, hh + hh, middle, field);

  // Halving a fourth-order step cuts its leading error 16 times, so a fifteenth of the difference
  // removes what is left. If the half steps give 10.0015 and the full step 10.0000, the error is
  // 0.0015 and the result 10.0016. The error keeps its sign.
  for (int i = 0; i < kIntegrated; ++i) {
    yErr[i] = yOut[i] - middle[i];
    yOut[i] = yErr[i] * kDoublingCorrection + yOut[i];
  }
  fStartPoint.set(start[0], start[1], start[2]);
  fEndPoint.set(yOut[0], yOut[1], yOut[2]);
}

double NkRKG3_Stepper::DistChord() const {
  // != is true for a NaN component, which takes the segment form.
  if (fStartPoint.x() != fEndPoint.x() || fStartPoint.y() != fEndPoint.y() ||
      fStartPoint.z() != fEndPoint.z()) {
    return NkLineSection::Distline(fHalfPoint, fStartPoint, fEndPoint);
  }
  // Start and end coincide here, so the distance is taken from the start point.
  const Hep3Vector d = fHalfPoint - fStartPoint;
  return std::sqrt(d.x() * d.x() + d.y() * d.y() + d.z() * d.z());
}

void NkRKG3_Stepper::StepWithEst(const double* /*yIn*/, const double* /*dydx*/,
                                 double /*h*/, double* /*yOut*/,
                                 double& /*alpha2*/, double& /*beta2*/,
                                 const double* /*B1*/, double* /*B2*/) {
  // No argument is read or written, so the outputs keep their values should the host return.
  NkException("NkRKG3_Stepper::StepWithEst()", "GeomField0001", kNkFatal,
              "Method no longer used.");
}
