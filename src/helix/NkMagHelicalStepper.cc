#include "helix/NkMagHelicalStepper.hh"

#include <algorithm>
#include <cmath>

const double NkMagHelicalStepper::fUnitConstant = CLHEP::c_light;

NkMagHelicalStepper::NkMagHelicalStepper(NkMag_EqRhs* equation)
    : NkMagIntegratorStepper(equation, kHelixVariables, kStateArrayLength),
      fMagEquation(equation),
      fCurveAngle(0.0),
      fCurveRadius(0.0),
      fHelixRadius(0.0),
      fStepStart{},
      fHalfStep{},
      fFullStep{} {}

NkMagHelicalStepper::~NkMagHelicalStepper() = default;

void NkMagHelicalStepper::AdvanceHelix(const double yIn[], Hep3Vector B,
                                       double h, double yHelix[],
                                       double yHelix2[]) {
  const Hep3Vector position(yIn[0], yIn[1], yIn[2]);
  const Hep3Vector momentum(yIn[3], yIn[4], yIn[5]);
  const double fieldMag = B.mag();
  const double momentumMag = momentum.mag();
  const double invRadius = InverseRadius(momentumMag, fieldMag);

  if (std::fabs(invRadius) < kStraightInverseRadius ||
      fieldMag < kStraightField) {
    for (int i = 0; i < 3; ++i) {
      const double direction = momentum[i] / momentumMag;
      yHelix[i] = position[i] + h * direction;
      yHelix[i + 3] = momentum[i];
      if (yHelix2 != nullptr) {
        yHelix2[i] = position[i] + 2.0 * h * direction;
        yHelix2[i + 3] = momentum[i];
      }
    }
    fCurveAngle = 1.0;
    fCurveRadius = h;
    fHelixRadius = 0.0;
    return;
  }

  const Hep3Vector fieldDir = B / fieldMag;
  const Hep3Vector tangent = momentum / momentumMag;
  const Hep3Vector binormal = fieldDir.cross(tangent);
  const double cosAngle = fieldDir.dot(tangent);
  const Hep3Vector parallel = cosAngle * fieldDir;
  const Hep3Vector perpendicular = tangent - parallel;
  // With the momentum along the field c^2 can round above 1.
  const double sinSq = 1.0 - cosAngle * cosAngle;
  const double sinAngle = (sinSq > 0.0) ? std::sqrt(sinSq) : 0.0;

  const double theta = invRadius * h;
  double sinTheta, cosTheta;
  if (std::fabs(theta) > kSeriesAngleLimit) {
    sinTheta = std::sin(theta);
    cosTheta = std::cos(theta);
  } else {
    const double thetaSq = theta * theta;
    sinTheta = theta - thetaSq * theta * kSinCubic;
    cosTheta = 1.0 - thetaSq * kCosSquare + thetaSq * thetaSq * kCosQuartic;
  }

  const double radius = 1.0 / invRadius;
  const Hep3Vector move =
      radius * (sinTheta * perpendicular + (1.0 - cosTheta) * binormal) +
      h * parallel;
  const Hep3Vector endTangent =
      cosTheta * perpendicular + sinTheta * binormal + parallel;
  for (int i = 0; i < 3; ++i) {
    yHelix[i] = position[i] + move[i];
    yHelix[i + 3] = momentumMag * endTangent[i];
  }

  if (yHelix2 != nullptr) {
    const double sin2Theta = 2.0 * sinTheta * cosTheta;
    const double cos2Theta = 1.0 - 2.0 * sinTheta * sinTheta;
    const Hep3Vector move2 =
        radius * (sin2Theta * perpendicular + (1.0 - cos2Theta) * binormal) +
        (2.0 * h) * parallel;
    const Hep3Vector endTangent2 =
        cos2Theta * perpendicular + sin2Theta * binormal + parallel;
    for (int i = 0; i < 3; ++i) {
      yHelix2[i] = position[i] + move2[i];
      yHelix2[i + 3] = momentumMag * endTangent2[i];
    }
  }

  fCurveAngle = std::fabs(theta);
  fCurveRadius = std::fabs(radius);
  fHelixRadius = std::fabs((momentumMag * sinAngle) /
                           (fUnitConstant * Charge() * fieldMag));
}

void NkMagHelicalStepper::Stepper(const double yInput[],
                                  const double /*dydx*/[], double hstep,
                                  double yOut[], double yErr[]) {
  for (int i = 0; i < kHelixVariables; ++i) fStepStart[i] = yInput[i];
  fStepStart[7] = yInput[7];
  fHalfStep[7] = yInput[7];
  fFullStep[7] = yInput[7];
  const double h = hstep * 0.5;

  Hep3Vector startField;
  EvaluateField(fStepStart, startField);
  DumbStepper(fStepStart, startField, h, fHalfStep);
  Hep3Vector halfField;
  EvaluateField(fHalfStep, halfField);
  DumbStepper(fHalfStep, halfField, h, yOut);

  // Made last, so that the recorded curve is that of the full step.
  DumbStepper(fStepStart, startField, hstep, fFullStep);

  for (int i = 0; i < kHelixVariables; ++i) yErr[i] = yOut[i] - fFullStep[i];
}

void NkMagHelicalStepper::HelixHalvesAgainstWhole(const double yInput[],
                                                  Hep3Vector startField,
                                                  double step, double yOut[],
                                                  double yErr[]) {
  for (int i = 0; i < kHelixVariables; ++i) fStepStart[i] = yInput[i];
  fStepStart[7] = yInput[7];
  fHalfStep[7] = yInput[7];
  const double h = step * 0.5;

  AdvanceHelix(fStepStart, startField, h, fHalfStep, fFullStep);
  const double firstAngle = fCurveAngle;
  const double firstHelixRadius = fHelixRadius;
  Hep3Vector halfField;
  EvaluateField(fHalfStep, halfField);
  AdvanceHelix(fHalfStep, halfField, h, yOut);

  // The chord spans both halves: record their joint turning angle and the
  // larger projected radius, not the second half alone, whose sagitta is a
  // quarter of the step's.  A half without a projected circle (a straight
  // line, or motion along the field) adds no turning.
  if (firstHelixRadius > 0.0) {
    fCurveAngle = (fHelixRadius > 0.0) ? fCurveAngle + firstAngle : firstAngle;
    fHelixRadius = std::max(fHelixRadius, firstHelixRadius);
  }

  for (int i = 0; i < kHelixVariables; ++i) yErr[i] = yOut[i] - fFullStep[i];
}

double NkMagHelicalStepper::DistChord() const {
  const double angle = fCurveAngle;
  const double radius = fHelixRadius;
  if (angle <= CLHEP::pi) return radius * (1.0 - std::cos(0.5 * angle));
  if (angle < CLHEP::twopi) {
    return radius * (1.0 + std::cos(0.5 * (CLHEP::twopi - angle)));
  }
  // A full turn or more, or not a number: the projected circle's diameter.
  return 2.0 * radius;
}
