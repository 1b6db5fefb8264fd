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
      fFullStep{} {
  // Helical steps take the field at their own points, never the derivative.
  SetNeedsStartDerivatives(false);
  RefuseSpinEquation("NkMagHelicalStepper::NkMagHelicalStepper()");
}

NkMagHelicalStepper::~NkMagHelicalStepper() = default;

void NkMagHelicalStepper::AdvanceHelix(const double yIn[], Hep3Vector B,
                                       double h, double yHelix[],
                                       double yHelix2[]) {
  // Written on plain components: the same operations, in the same order, as
  // the vector form (a vector divided by c is scaled by 1/c), without the
  // out-of-line vector calls.
  const double px = yIn[3], py = yIn[4], pz = yIn[5];
  const double fieldMag = B.mag();
  const double momentumMag = std::sqrt(px * px + py * py + pz * pz);
  // Taken once: the stores below could alias the equation's coefficient,
  // so the compiler would otherwise divide again.
  const double charge = Charge();
  const double invMomentumMag = 1.0 / momentumMag;
  const double invRadius = InverseRadiusOf(charge, invMomentumMag, fieldMag);

  if (std::fabs(invRadius) < kStraightInverseRadius ||
      fieldMag < kStraightField) {
    const double momentum[3] = {px, py, pz};
    for (int i = 0; i < 3; ++i) {
      const double direction = momentum[i] / momentumMag;
      yHelix[i] = yIn[i] + h * direction;
      yHelix[i + 3] = momentum[i];
      if (yHelix2 != nullptr) {
        yHelix2[i] = yIn[i] + 2.0 * h * direction;
        yHelix2[i + 3] = momentum[i];
      }
    }
    fCurveAngle = 1.0;
    fCurveRadius = h;
    fHelixRadius = 0.0;
    return;
  }

  // The turning angle's sine and cosine first: every value live across
  // the library call is saved and restored around it.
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

  const double invFieldMag = 1.0 / fieldMag;
  const double bx = B.x() * invFieldMag, by = B.y() * invFieldMag,
               bz = B.z() * invFieldMag;
  const double tx = px * invMomentumMag, ty = py * invMomentumMag,
               tz = pz * invMomentumMag;
  // binormal = b x t
  const double nx = by * tz - ty * bz, ny = bz * tx - tz * bx,
               nz = bx * ty - tx * by;
  const double cosAngle = bx * tx + by * ty + bz * tz;
  const double parX = cosAngle * bx, parY = cosAngle * by,
               parZ = cosAngle * bz;
  const double perpX = tx - parX, perpY = ty - parY, perpZ = tz - parZ;
  // With the momentum along the field c^2 can round above 1.
  const double sinSq = 1.0 - cosAngle * cosAngle;
  const double sinAngle = (sinSq > 0.0) ? std::sqrt(sinSq) : 0.0;

  const double radius = 1.0 / invRadius;
  const double oneMinusCos = 1.0 - cosTheta;
  // move = radius (sin perp + (1 - cos) binormal) + h parallel
  yHelix[0] = yIn[0] + (radius * (sinTheta * perpX + oneMinusCos * nx) + h * parX);
  yHelix[1] = yIn[1] + (radius * (sinTheta * perpY + oneMinusCos * ny) + h * parY);
  yHelix[2] = yIn[2] + (radius * (sinTheta * perpZ + oneMinusCos * nz) + h * parZ);
  // end tangent = cos perp + sin binormal + parallel
  yHelix[3] = momentumMag * ((cosTheta * perpX + sinTheta * nx) + parX);
  yHelix[4] = momentumMag * ((cosTheta * perpY + sinTheta * ny) + parY);
  yHelix[5] = momentumMag * ((cosTheta * perpZ + sinTheta * nz) + parZ);

  if (yHelix2 != nullptr) {
    const double sin2Theta = 2.0 * sinTheta * cosTheta;
    const double cos2Theta = 1.0 - 2.0 * sinTheta * sinTheta;
    const double oneMinusCos2 = 1.0 - cos2Theta;
    const double h2 = 2.0 * h;
    yHelix2[0] = yIn[0] + (radius * (sin2Theta * perpX + oneMinusCos2 * nx) + h2 * parX);
    yHelix2[1] = yIn[1] + (radius * (sin2Theta * perpY + oneMinusCos2 * ny) + h2 * parY);
    yHelix2[2] = yIn[2] + (radius * (sin2Theta * perpZ + oneMinusCos2 * nz) + h2 * parZ);
    yHelix2[3] = momentumMag * ((cos2Theta * perpX + sin2Theta * nx) + parX);
    yHelix2[4] = momentumMag * ((cos2Theta * perpY + sin2Theta * ny) + parY);
    yHelix2[5] = momentumMag * ((cos2Theta * perpZ + sin2Theta * nz) + parZ);
  }

  fCurveAngle = std::fabs(theta);
  fCurveRadius = std::fabs(radius);
  fHelixRadius = std::fabs((momentumMag * sinAngle) /
                           (fUnitConstant * charge * fieldMag));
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

  // Richardson's factor 1 / (2^order - 1): the error of the two halves is
  // that share of their difference from the full step.
  const double correction =
      1.0 / static_cast<double>((1 << IntegratorOrder()) - 1);
  for (int i = 0; i < kHelixVariables; ++i) {
    yErr[i] = yOut[i] - fFullStep[i];
    yOut[i] += yErr[i] * correction;
  }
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
