// The free Jacobian carried by NkJacobianStepper, for every stepper that
// offers its stage fields, through the chord finder's host loop and through
// AccurateAdvance: against the exact helix in a uniform field, against
// central differences of the library's own propagation in the solenoid, and
// forward against backward.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "equations/NkErrorMag_UsualEqRhs.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"
#include "fields/NkMappedMagField.hh"
#include "fields/NkQuadrupoleMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkExactHelixStepper.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkEmbeddedRK78.hh"
#include "steppers/NkJacobianStepper.hh"
#include "steppers/NkNystromRK4.hh"
#include "support/NkChordTracking.hh"
#include "support/NkFaceCrossing.hh"
#include "support/NkTestSupport.hh"

namespace {

using nktest::ModeGuard;
constexpr int kN = NkFreeJacobian::kSize;
constexpr int kD = NkFreeJacobian::kDirection;
constexpr int kL = NkFreeJacobian::kQOverP;
constexpr int kT = NkFreeJacobian::kTime;

const double kMass = 139.57 * CLHEP::MeV;
const double kCharge = +1.0;
const double kMinimumStep = 1e-3 * CLHEP::mm;
const double kLength = 1.0 * CLHEP::m;
// Accuracy of the propagations that carry the Jacobian and of the
// finite-difference references.
const double kEps = 1e-12;

struct Made {
  NkMagIntegratorStepper* stepper;
  const NkStepFieldRecord* fields;
};

template <class S>
Made Make(S* stepper) {
  return {stepper, &stepper->LastStepFields()};
}

struct JacobianCase {
  const char* name;
  Made (*make)(NkMag_EqRhs* equation);
  bool chordLoop;  // the host loop of AdvanceChordLimited, or AccurateAdvance
};
void PrintTo(const JacobianCase& c, std::ostream* os) { *os << c.name; }

Made MakeClassical(NkMag_EqRhs* e) { return Make(new NkClassicalRK4(e)); }
Made MakeNystrom(NkMag_EqRhs* e) { return Make(new NkNystromRK4(e, 0.0)); }
Made MakeRK54(NkMag_EqRhs* e) { return Make(new NkEmbeddedRK54(e)); }
Made MakeRK78(NkMag_EqRhs* e) { return Make(new NkEmbeddedRK78(e)); }
Made MakeNystrom43(NkMag_EqRhs* e) { return Make(new NkEmbeddedNystrom43(e)); }
Made MakeHelix(NkMag_EqRhs* e) { return Make(new NkExactHelixStepper(e)); }

const JacobianCase kCases[] = {
    {"ClassicalRK4_ChordLoop", MakeClassical, true},
    {"ClassicalRK4_AccurateAdvance", MakeClassical, false},
    {"NystromRK4_ChordLoop", MakeNystrom, true},
    {"NystromRK4_AccurateAdvance", MakeNystrom, false},
    {"EmbeddedRK54_ChordLoop", MakeRK54, true},
    {"EmbeddedRK54_AccurateAdvance", MakeRK54, false},
    {"EmbeddedRK78_ChordLoop", MakeRK78, true},
    {"EmbeddedNystrom43_ChordLoop", MakeNystrom43, true},
    {"EmbeddedNystrom43_AccurateAdvance", MakeNystrom43, false},
    {"ExactHelix_ChordLoop", MakeHelix, true},
    {"ExactHelix_AccurateAdvance", MakeHelix, false},
};

// Free parameters: position, time, direction (not necessarily of unit length
// for the helix formula), q/p.
struct Free {
  double v[kN];
};

// The cell faces of a cylindrical map, where its interpolated field has a
// kink: the cylinders r = rFirst + k rSpacing and the planes
// z = zFirst + k zSpacing.  A spacing of 0: no faces.
struct CellFaces {
  double rFirst = 0.0, rSpacing = 0.0;
  double zFirst = 0.0, zSpacing = 0.0;
  bool Any() const { return rSpacing > 0.0; }
};

// A geometry's surface tolerance: a step limited by a face ends between the
// face and this far beyond it.
const double kOnEdge = 1e-9 * CLHEP::mm;
// Secant retries of one host call that went past a face.
constexpr int kFaceRetries = 12;
// The driver's minimum step where calls end at faces, for a step-doubling
// stepper.  Calls left between two faces close together along the track
// are short, and step doubling's error estimate, the difference of two end
// positions, carries their rounding (1e-13 mm at 1 m from the origin),
// which exceeds the accuracy asked, 1e-12 of a sub-step, for sub-steps
// below about 0.1 mm: below 1 mm a call is one step without error control,
// whose truncation error (the fifth power of 1 mm over a bending radius of
// 1.4 m) is far below rounding.  An embedded pair's estimate is a sum of
// increments, free of that rounding; its minimum step stays kMinimumStep.
const double kStepDoublingFaceMinimumStep = 1.0 * CLHEP::mm;
// Host calls of one face-limited propagation: over 1 m of the 10 mm map it
// takes about 300, retries included.
constexpr int kMaxFaceCalls = 20000;

// The face on the uniform grid first + k spacing ahead of the coordinate q
// moving in direction sign: the first one more than the surface tolerance
// ahead (a coordinate within it of a face is on that face).
double FaceAhead(double first, double spacing, double q, double sign) {
  if (sign > 0.0) {
    const double k = std::floor((q + kOnEdge - first) / spacing) + 1.0;
    return first + k * spacing;
  }
  const double k = std::ceil((q - kOnEdge - first) / spacing) - 1.0;
  return first + k * spacing;
}

// The straight line's length from x along u to just beyond the nearest face
// ahead (a cylinder or a plane); infinity when none is ahead.
double StraightToFace(const CellFaces& faces, const Hep3Vector& x,
                      const Hep3Vector& u) {
  double t = std::numeric_limits<double>::infinity();
  if (u.z() != 0.0) {
    const double sign = u.z() > 0.0 ? 1.0 : -1.0;
    const double face = FaceAhead(faces.zFirst, faces.zSpacing, x.z(), sign);
    t = std::fmin(t, (face + sign * kOnEdge - x.z()) / u.z());
  }
  // |x_perp + t u_perp| = rho: a t^2 + b t + c = 0.
  const double a = u.x() * u.x() + u.y() * u.y();
  if (a > 0.0) {
    const double r = std::hypot(x.x(), x.y());
    const double b = 2.0 * (x.x() * u.x() + x.y() * u.y());
    const double outer =
        FaceAhead(faces.rFirst, faces.rSpacing, r, +1.0) + kOnEdge;
    const double cOuter = r * r - outer * outer;  // < 0: one root ahead
    t = std::fmin(t, (-b + std::sqrt(b * b - 4.0 * a * cOuter)) / (2.0 * a));
    const double inner =
        FaceAhead(faces.rFirst, faces.rSpacing, r, -1.0) - kOnEdge;
    const double cInner = r * r - inner * inner;
    const double disc = b * b - 4.0 * a * cInner;
    if (inner > 0.0 && b < 0.0 && disc >= 0.0) {
      t = std::fmin(t, (-b - std::sqrt(disc)) / (2.0 * a));
    }
  }
  return t;
}

// Of a host call from x0 to x1, the first face (in r or z) it went past by
// more than the surface tolerance allows, or ended just short of within
// it, as the fraction of the call (a secant on that coordinate) to a point
// just beyond it.  False when it crossed none and ended short of none.
bool FaceMissed(const CellFaces& faces, const Hep3Vector& x0,
                const Hep3Vector& x1, double& fraction) {
  const double q0[2] = {std::hypot(x0.x(), x0.y()), x0.z()};
  const double q1[2] = {std::hypot(x1.x(), x1.y()), x1.z()};
  const double first[2] = {faces.rFirst, faces.zFirst};
  const double spacing[2] = {faces.rSpacing, faces.zSpacing};
  return nktest::FirstFaceMissedAlong(
      2, q0, q1,
      [&](int a, double q, double sign, double& face) {
        face = FaceAhead(first[a], spacing[a], q, sign);
        return true;
      },
      kOnEdge, fraction);
}

// A field, its equation and a stepper carrying the Jacobian inside a chord
// finder.
class Propagator {
 public:
  // Without carry, the chord finder steps with the bare stepper.  With
  // faces, every host call ends at the next cell face it reaches, as a
  // geometry ends steps at its volumes' boundaries.
  Propagator(NkMagneticField* field, const JacobianCase& c, bool carry = true,
             const CellFaces& faces = CellFaces())
      : fEquation(field), fFaces(faces) {
    const Made made = c.make(&fEquation);
    fStepper.reset(made.stepper);
    fCarrier = std::make_unique<NkJacobianStepper>(made.stepper, *made.fields);
    fFinder = std::make_unique<NkChordFinder>(
        field,
        faces.Any() && c.make == MakeClassical ? kStepDoublingFaceMinimumStep
                                               : kMinimumStep,
        carry ? static_cast<NkMagIntegratorStepper*>(fCarrier.get())
              : made.stepper);
    fChordLoop = c.chordLoop;
  }
  long FieldEvaluations() const { return fEquation.GetFieldEvaluationCount(); }

  NkJacobianStepper& Carrier() { return *fCarrier; }
  NkChordFinder& Finder() { return *fFinder; }

  // The track of the free parameters (direction normalised).
  static NkFieldTrack TrackOf(const Free& z) {
    const Hep3Vector u = Hep3Vector(z.v[kD], z.v[kD + 1], z.v[kD + 2]).unit();
    return NkFieldTrack::FromMomentum(Hep3Vector(z.v[0], z.v[1], z.v[2]),
                                      z.v[kT], u * (kCharge / z.v[kL]), kMass,
                                      kCharge);
  }
  static Free FreeOf(const NkFieldTrack& track) {
    const Hep3Vector x = track.GetPosition();
    const Hep3Vector p = track.GetMomentum();
    const Hep3Vector u = p.unit();
    return {{x.x(), x.y(), x.z(), track.GetLabTime(), u.x(), u.y(), u.z(),
             kCharge / p.mag()}};
  }

  // Propagates over length; with J, carries the Jacobian and asks for it.
  ::testing::AssertionResult Propagate(const Free& start, double length,
                                       Free& end, NkFreeJacobian* J) {
    NkFieldTrack track = TrackOf(start);
    fEquation.SetChargeMomentumMass(kCharge, track.GetMomentum().mag(), kMass);
    fCarrier->Reset(track);
    if (fFaces.Any()) {
      ::testing::AssertionResult done = FaceToFace(track, length, J);
      if (!done) return done;
    } else if (fChordLoop) {
      nktest::AdvanceThrough(*fFinder, track, length, kEps);
    } else {
      // The driver's sub-steps per call are bounded: at this accuracy a
      // call may end short of the length (false, with a warning that says
      // so), and the host calls again from there; the Jacobian runs on
      // across the calls.
      constexpr int kMaxCalls = 1000;
      const double s1 = track.GetCurveLength() + length;
      for (int call = 0; call < kMaxCalls && track.GetCurveLength() < s1;
           ++call) {
        ::testing::AssertionResult done =
            DriverCall(track, s1 - track.GetCurveLength());
        if (!done) return done;
      }
    }
    if (std::fabs(track.GetCurveLength() - length) > 1e-12 * length) {
      return ::testing::AssertionFailure()
             << "curve length " << track.GetCurveLength();
    }
    end = FreeOf(track);
    if (J && !fFaces.Any() && !fCarrier->GetJacobian(track, *J)) {
      return ::testing::AssertionFailure() << "no Jacobian at the end";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  // One AccurateAdvance over stepMax.  A call that ends short of it (the
  // warning that the sub-steps ran out) is the host's to repeat; any other
  // report fails.
  ::testing::AssertionResult DriverCall(NkFieldTrack& track, double stepMax) {
    nktest::RecordingHandler handler;
    fFinder->GetDriver()->AccurateAdvance(track, stepMax, kEps);
    for (const nktest::Report& report : handler.reports) {
      const bool stoppedShort =
          report.code == "GeomField1001" &&
          report.message.find("ran out") != std::string::npos;
      // The exact helix says where the field it takes as constant
      // varies (the solenoid); that changes nothing here.
      const bool fieldVaries =
          report.origin.rfind("NkExactHelixStepper", 0) == 0;
      if (!stoppedShort && !fieldVaries) {
        return ::testing::AssertionFailure()
               << "AccurateAdvance: " << report.message;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // One host call of at most stepMax along the chosen path.
  ::testing::AssertionResult Call(NkFieldTrack& track, double stepMax) {
    if (!fChordLoop) return DriverCall(track, stepMax);
    fFinder->AdvanceChordLimited(track, stepMax, kEps, Hep3Vector(), 0.0);
    return ::testing::AssertionSuccess();
  }

  // Host calls ended at the cell faces: stepMax is first the straight
  // line's length to just beyond the nearest face ahead, and a call that
  // went past a face, or ended just short of one (the track curves), is
  // taken again from its start (a secant on that face's coordinate), so
  // that no step integrates across a kink of the field.  A call taken again
  // leaves the carrier's chain, so the Jacobian restarts at each call and
  // the calls' Jacobians are composed: the field is continuous at a face,
  // so the motion's Jacobian through it is the product of those of the
  // smooth pieces on either side.
  ::testing::AssertionResult FaceToFace(NkFieldTrack& track, double length,
                                        NkFreeJacobian* J) {
    const double s1 = track.GetCurveLength() + length;
    const double kArrived = 1e-9 * CLHEP::mm;
    if (J) J->SetIdentity();
    for (int call = 0; track.GetCurveLength() < s1 - kArrived; ++call) {
      if (call == kMaxFaceCalls) {
        return ::testing::AssertionFailure() << "face to face: calls ran out";
      }
      const double s = track.GetCurveLength();
      const double stepMax =
          std::fmin(s1 - s, StraightToFace(fFaces, track.GetPosition(),
                                           track.GetMomentumDirection()));
      const NkFieldTrack start = track;
      fCarrier->Reset(start);
      ::testing::AssertionResult done = Call(track, stepMax);
      if (!done) return done;
      double fraction = 0.0;
      for (int retry = 0;
           retry < kFaceRetries && track.GetCurveLength() > s &&
           FaceMissed(fFaces, start.GetPosition(), track.GetPosition(),
                      fraction);
           ++retry) {
        const double again =
            std::fmin((track.GetCurveLength() - s) * fraction, s1 - s);
        track = start;
        fCarrier->Reset(start);
        done = Call(track, again);
        if (!done) return done;
      }
      if (!(track.GetCurveLength() > s)) {
        return ::testing::AssertionFailure() << "face to face: no advance";
      }
      if (J) {
        NkFreeJacobian piece;
        if (!fCarrier->GetJacobian(track, piece)) {
          return ::testing::AssertionFailure() << "no Jacobian at a face";
        }
        *J = NkFreeJacobian::Product(piece, *J);
      }
    }
    return ::testing::AssertionSuccess();
  }

  NkErrorMag_UsualEqRhs fEquation;
  CellFaces fFaces;
  std::unique_ptr<NkMagIntegratorStepper> fStepper;
  std::unique_ptr<NkJacobianStepper> fCarrier;
  std::unique_ptr<NkChordFinder> fFinder;
  bool fChordLoop = true;
};

double WorstRatio(const NkFreeJacobian& value, const NkFreeJacobian& reference,
                  double relative, double absolute, int columns) {
  double worst = 0.0;
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < columns; ++j) {
      const double ref = reference(i, j);
      const double tol = std::fmax(relative * std::fabs(ref), absolute);
      worst = std::fmax(worst, std::fabs(value(i, j) - ref) / tol);
    }
  }
  return worst;
}

// Every element within relative of the reference, or within absolute where
// the reference is below it.
::testing::AssertionResult JacobiansNear(const NkFreeJacobian& value,
                                         const NkFreeJacobian& reference,
                                         double relative, double absolute,
                                         int columns = kN) {
  std::ostringstream failures;
  int count = 0;
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < columns; ++j) {
      const double ref = reference(i, j);
      const double tol = std::fmax(relative * std::fabs(ref), absolute);
      if (!(std::fabs(value(i, j) - ref) <= tol)) {
        if (++count <= 8) {
          failures << " (" << i << "," << j << "): " << value(i, j) << " vs "
                   << ref << " tol " << tol << ";";
        }
      }
    }
  }
  if (count == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " elements off (worst "
                                       << WorstRatio(value, reference, relative,
                                                     absolute, columns)
                                       << " of its tolerance):"
                                       << failures.str();
}

// The exact helix in a uniform field B along z, for the equation
// dx/ds = u, du/ds = c_light (q/p) u x B, with u of any length (the motion is
// linear in u), and dt/ds = E / (p c_light).
Free HelixEnd(const Free& z, double s, double Bz) {
  const double lambda = z.v[kL];
  const double omega = -CLHEP::c_light * lambda * Bz;  // du/ds = omega z x u
  const double theta = omega * s;
  const double ux = z.v[kD], uy = z.v[kD + 1], uz = z.v[kD + 2];
  const double c = std::cos(theta), sn = std::sin(theta);
  Free e = z;
  e.v[0] = z.v[0] + (sn * ux - (1.0 - c) * uy) / omega;
  e.v[1] = z.v[1] + (sn * uy + (1.0 - c) * ux) / omega;
  e.v[2] = z.v[2] + s * uz;
  e.v[kD] = c * ux - sn * uy;
  e.v[kD + 1] = c * uy + sn * ux;
  e.v[kD + 2] = uz;
  const double p = kCharge / lambda;
  e.v[kT] = z.v[kT] + s * std::sqrt(p * p + kMass * kMass) / (p * CLHEP::c_light);
  return e;
}

// Five-point central differences of the helix end by each start parameter.
NkFreeJacobian HelixJacobian(const Free& z, double s, double Bz) {
  NkFreeJacobian J;
  for (int j = 0; j < kN; ++j) {
    const double d = j == kL ? 1e-4 * std::fabs(z.v[kL]) : 1e-3;
    Free zp1 = z, zm1 = z, zp2 = z, zm2 = z;
    zp1.v[j] += d;
    zm1.v[j] -= d;
    zp2.v[j] += 2 * d;
    zm2.v[j] -= 2 * d;
    const Free p1 = HelixEnd(zp1, s, Bz), m1 = HelixEnd(zm1, s, Bz);
    const Free p2 = HelixEnd(zp2, s, Bz), m2 = HelixEnd(zm2, s, Bz);
    for (int i = 0; i < kN; ++i) {
      J(i, j) = (8.0 * (p1.v[i] - m1.v[i]) - (p2.v[i] - m2.v[i])) / (12.0 * d);
    }
  }
  return J;
}

Free StartState(double momentum) {
  const Hep3Vector u = Hep3Vector(0.8, 0.3, 0.5).unit();
  return {{12.0 * CLHEP::mm, -30.0 * CLHEP::mm, 5.0 * CLHEP::mm,
           1.0 * CLHEP::ns, u.x(), u.y(), u.z(), kCharge / momentum}};
}

class JacobianCarried : public ::testing::TestWithParam<JacobianCase> {
 protected:
  nktest::RecordingHandler fHandler;
};

// Uniform field: every element against the helix's, 1e-9 relative and
// 1e-12 absolute where the element vanishes.
TEST_P(JacobianCarried, UniformFieldMatchesTheHelixJacobian) {
  const double Bz = 1.0 * CLHEP::tesla;
  NkUniformMagField field(Hep3Vector(0, 0, Bz));
  Propagator propagator(&field, GetParam());
  const Free start = StartState(200.0 * CLHEP::MeV);
  Free end;
  NkFreeJacobian J;
  ASSERT_TRUE(propagator.Propagate(start, kLength, end, &J));
  const NkFreeJacobian reference = HelixJacobian(start, kLength, Bz);
  const double kRelative = 1e-9;
  const double kAbsolute = 1e-12;
  EXPECT_TRUE(JacobiansNear(J, reference, kRelative, kAbsolute));
  EXPECT_TRUE(fHandler.reports.empty());
}

// Carrying the Jacobian changes neither the path nor the number of field
// evaluations (the gradient term off).
TEST_P(JacobianCarried, CostsNoFieldEvaluationAndLeavesThePathAlone) {
  NkDELPHIMagField field;
  Propagator carried(&field, GetParam(), true);
  Propagator bare(&field, GetParam(), false);
  const Free start = StartState(500.0 * CLHEP::MeV);
  Free endCarried, endBare;
  NkFreeJacobian J;
  ASSERT_TRUE(carried.Propagate(start, kLength, endCarried, &J));
  ASSERT_TRUE(bare.Propagate(start, kLength, endBare, nullptr));
  EXPECT_EQ(carried.FieldEvaluations(), bare.FieldEvaluations());
  for (int i = 0; i < kN; ++i) EXPECT_EQ(endCarried.v[i], endBare.v[i]) << i;
}

// Solenoid: the columns of the position, time, two directions across the
// track and q/p against central differences of the propagation itself.
NkFreeJacobian DifferencedJacobian(Propagator& propagator, const Free& start,
                                   double length, Hep3Vector tangents[2]) {
  NkFreeJacobian J;
  const Hep3Vector u(start.v[kD], start.v[kD + 1], start.v[kD + 2]);
  tangents[0] = u.orthogonal().unit();
  tangents[1] = u.cross(tangents[0]).unit();
  for (int j = 0; j < kN; ++j) {
    Free plus = start, minus = start;
    double d;
    if (j < kD) {
      d = j == kT ? 1e-3 * CLHEP::ns : 1e-2 * CLHEP::mm;
      plus.v[j] += d;
      minus.v[j] -= d;
    } else if (j < kL) {
      if (j == kD + 2) continue;  // along u: not a change of the track
      d = 1e-5;
      const Hep3Vector t = tangents[j - kD];
      for (int c = 0; c < 3; ++c) {
        plus.v[kD + c] += d * t[c];
        minus.v[kD + c] -= d * t[c];
      }
    } else {
      d = 1e-5 * std::fabs(start.v[kL]);
      plus.v[kL] += d;
      minus.v[kL] -= d;
    }
    Free endPlus, endMinus;
    EXPECT_TRUE(propagator.Propagate(plus, length, endPlus, nullptr));
    EXPECT_TRUE(propagator.Propagate(minus, length, endMinus, nullptr));
    for (int i = 0; i < kN; ++i) J(i, j) = (endPlus.v[i] - endMinus.v[i]) / (2 * d);
  }
  // As AlongTangents: no column along u.
  for (int i = 0; i < kN; ++i) J(i, kD + 2) = 0.0;
  return J;
}

// The carried Jacobian with its direction columns turned into those along
// the two tangents (columns 4 and 5; column 6 zero).
NkFreeJacobian AlongTangents(const NkFreeJacobian& J,
                             const Hep3Vector tangents[2]) {
  NkFreeJacobian out = J;
  for (int i = 0; i < kN; ++i) {
    for (int k = 0; k < 2; ++k) {
      out(i, kD + k) = J(i, kD) * tangents[k].x() +
                       J(i, kD + 1) * tangents[k].y() +
                       J(i, kD + 2) * tangents[k].z();
    }
    out(i, kD + 2) = 0.0;
  }
  return out;
}

// The tolerance of an element: relative to the larger of the element and
// the typical size of its row and column's elements (units mm, ns, 1, and
// q/p scaled by the start's), so that an element small by cancellation is
// held to the accuracy of its neighbours.
::testing::AssertionResult ScaledNear(const NkFreeJacobian& value,
                                      const NkFreeJacobian& reference,
                                      const double scale[kN], double relative) {
  NkFreeJacobian a = value, b = reference;
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) {
      a(i, j) *= scale[j] / scale[i];
      b(i, j) *= scale[j] / scale[i];
    }
  }
  return JacobiansNear(a, b, relative, relative);
}

bool IsHelix(const JacobianCase& c) {
  return std::string(c.name).find("ExactHelix") == 0;
}

// The carried Jacobian, with and without the gradient term, against central
// differences of the propagation in field.
void CheckAgainstDifferences(NkMagneticField* field, const JacobianCase& c,
                             double withGradient, double withoutGradient,
                             const CellFaces& faces = CellFaces()) {
  Propagator propagator(field, c, true, faces);
  const Free start = StartState(500.0 * CLHEP::MeV);
  Hep3Vector tangents[2];
  const NkFreeJacobian reference =
      DifferencedJacobian(propagator, start, kLength, tangents);
  // Scales: 1 m, 1 ns, the direction, 1% of q/p.
  const double scale[kN] = {kLength, kLength, kLength, 1.0 * CLHEP::ns,
                            1.0,     1.0,     1.0,     1e-2 * start.v[kL]};
  for (const bool gradient : {true, false}) {
    SCOPED_TRACE(gradient ? "with the gradient term" : "without it");
    propagator.Carrier().SetFieldGradient(gradient);
    ASSERT_EQ(propagator.Carrier().UsesFieldGradient(), gradient);
    Free end;
    NkFreeJacobian J;
    ASSERT_TRUE(propagator.Propagate(start, kLength, end, &J));
    EXPECT_TRUE(ScaledNear(AlongTangents(J, tangents), reference, scale,
                           gradient ? withGradient : withoutGradient));
  }
}

// With the gradient 1e-6; without it, what the header of NkJacobianStepper
// states (9e-2 in these units here).
TEST_P(JacobianCarried, SolenoidMatchesDifferencesOfThePropagation) {
  if (IsHelix(GetParam())) {
    GTEST_SKIP() << "a helix step sees the field at its start only";
  }
  NkDELPHIMagField field;
  CheckAgainstDifferences(&field, GetParam(), 1e-6, 1e-1);
}

// The solenoid sampled in a map of 10 mm cells (interpolated bilinearly in
// r and z), the gradient the interpolation's own: 1e-6 with the gradient
// term, for every stepper that carries the Jacobian.  The interpolant's
// gradient jumps at the cell faces, so the host ends every call at the next
// face (the cylinders r and planes z of the cells), as a geometry ends steps
// at volume boundaries, for the propagation and its differences alike: no
// step integrates across a kink, and both the carried Jacobian and the
// differences are those of the smooth pieces, composed across the faces
// (the field is continuous there).  This shows, too, that a step ending on
// a face takes the gradient of its own cell at its last stage (without that,
// 1e-5); with steps crossing faces, as in the solenoid test's loop, the
// kinks cost up to 1.7e-5 (the long steps of NkEmbeddedRK54).
TEST_P(JacobianCarried, FieldMapMatchesDifferencesOfThePropagation) {
  if (IsHelix(GetParam())) {
    GTEST_SKIP() << "a helix step sees the field at its start only";
  }
  NkDELPHIMagField solenoid;
  NkFieldMapAxis axes[2];
  axes[0] = {251, 0.0, 10.0 * CLHEP::mm};      // r: 0 .. 2.5 m
  axes[1] = {201, -1000.0, 10.0 * CLHEP::mm};  // z: -1 .. 1 m
  NkFieldMapReport report;
  NkFieldMap* map = NkFieldMap::Sample(
      solenoid, NkFieldMapGeometry::kCylindrical, axes, false, report);
  ASSERT_NE(map, nullptr) << report.Text();
  NkMappedMagField mapped(map, NkFieldMapPlacement(), true);
  CellFaces faces;
  faces.rFirst = axes[0].first;
  faces.rSpacing = axes[0].spacing;
  faces.zFirst = axes[1].first;
  faces.zSpacing = axes[1].spacing;
  CheckAgainstDifferences(&mapped, GetParam(), 1e-6, 1e-1, faces);
}

// A quadrupole lens gives its own gradient: with the gradient term the
// Jacobian matches differences of the propagation as in the solenoid, and
// costs no field evaluation beyond the bare path's (no differences taken).
TEST_P(JacobianCarried, QuadrupoleUsesTheLensOwnGradient) {
  if (IsHelix(GetParam())) {
    GTEST_SKIP() << "a helix step sees the field at its start only";
  }
  NkQuadrupoleMagField lens(1.0 * CLHEP::tesla / CLHEP::m);
  CheckAgainstDifferences(&lens, GetParam(), 1e-6, 1.0);

  Propagator carried(&lens, GetParam(), true);
  Propagator bare(&lens, GetParam(), false);
  carried.Carrier().SetFieldGradient(true);
  const Free start = StartState(500.0 * CLHEP::MeV);
  Free endCarried, endBare;
  NkFreeJacobian J;
  ASSERT_TRUE(carried.Propagate(start, kLength, endCarried, &J));
  ASSERT_TRUE(bare.Propagate(start, kLength, endBare, nullptr));
  EXPECT_EQ(carried.FieldEvaluations(), bare.FieldEvaluations());
}

// Backward: the Jacobian of the way back (propagation mode 2, momentum
// reversed) undoes the forward one.  With P the reversal of time and
// direction, J_forward P J_backward P = 1, in units of 1 m, 1 ns and q/p.
// The solenoid, except for the helix, which retraces its path only in a
// uniform field.
TEST_P(JacobianCarried, BackwardUndoesForward) {
  NkDELPHIMagField solenoid;
  NkUniformMagField uniform(Hep3Vector(0.2, -0.3, 1.0) * CLHEP::tesla);
  NkMagneticField* field = IsHelix(GetParam())
                               ? static_cast<NkMagneticField*>(&uniform)
                               : &solenoid;
  Propagator propagator(field, GetParam());
  const Free start = StartState(500.0 * CLHEP::MeV);
  Free end;
  NkFreeJacobian forward;
  ASSERT_TRUE(propagator.Propagate(start, kLength, end, &forward));
  Free back = end;
  for (int c = 0; c < 3; ++c) back.v[kD + c] = -end.v[kD + c];
  Free home;
  NkFreeJacobian backward;
  {
    ModeGuard mode(NkErrorMag_UsualEqRhs::kBackwardMode);
    ASSERT_TRUE(propagator.Propagate(back, kLength, home, &backward));
  }
  const double flip[kN] = {1, 1, 1, -1, -1, -1, -1, 1};
  const double scale[kN] = {kLength, kLength, kLength, 1.0 * CLHEP::ns,
                            1.0,     1.0,     1.0,     start.v[kL]};
  NkFreeJacobian flipped;
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) flipped(i, j) = flip[i] * backward(i, j) * flip[j];
  NkFreeJacobian product = NkFreeJacobian::Product(forward, flipped);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) product(i, j) *= scale[j] / scale[i];
  const NkFreeJacobian identity;
  const double kInverse = 1e-8;
  EXPECT_TRUE(JacobiansNear(product, identity, 0.0, kInverse));
}

INSTANTIATE_TEST_SUITE_P(Steppers, JacobianCarried,
                         ::testing::ValuesIn(kCases), nktest::CaseName());

// Steps taken by hand: a rejected trial leaves no trace, and a step from
// anywhere but the chain's end makes the Jacobian refused.
class JacobianChain : public ::testing::Test {
 protected:
  JacobianChain()
      : fField(Hep3Vector(0.1, 0.2, 1.0) * CLHEP::tesla),
        fEquation(&fField),
        fStepper(&fEquation),
        fCarrier(&fStepper, fStepper.LastStepFields()) {
    fStart = Propagator::TrackOf(StartState(300.0 * CLHEP::MeV));
    fEquation.SetChargeMomentumMass(kCharge, fStart.GetMomentum().mag(),
                                    kMass);
    fStart.StoreToArray(fY0);
  }
  // One step of length h from y into yOut through the carrier.
  void Step(const double y[], double h, double yOut[]) {
    double dydx[kStateArrayLength], yErr[kStateArrayLength];
    fCarrier.ComputeRightHandSide(y, dydx);
    fCarrier.Stepper(y, dydx, h, yOut, yErr);
  }
  NkUniformMagField fField;
  NkMag_UsualEqRhs fEquation;
  NkEmbeddedRK54 fStepper;
  NkJacobianStepper fCarrier;
  NkFieldTrack fStart{'x'};
  double fY0[kStateArrayLength];
};

TEST_F(JacobianChain, RejectedTrialLeavesNoTrace) {
  const double h = 40.0 * CLHEP::mm;
  double y1[kStateArrayLength], y2[kStateArrayLength];
  double trial[kStateArrayLength];
  NkFreeJacobian clean, withTrial;
  fCarrier.Reset(fStart);
  Step(fY0, h, y1);
  Step(y1, h, y2);
  ASSERT_TRUE(fCarrier.GetJacobian(y2, clean));

  fCarrier.Reset(fStart);
  Step(fY0, 5.0 * h, trial);  // rejected: the next step starts at y0 again
  Step(fY0, h, y1);
  Step(y1, 3.0 * h, trial);  // rejected
  Step(y1, h, y2);
  ASSERT_TRUE(fCarrier.GetJacobian(y2, withTrial));
  EXPECT_TRUE(JacobiansNear(withTrial, clean, 0.0, 0.0));
  // Asked at the end of the rejected trial instead: refused.
  EXPECT_FALSE(fCarrier.GetJacobian(trial, withTrial));
}

TEST_F(JacobianChain, RefusedWithoutResetOrAfterABrokenChain) {
  NkFreeJacobian J;
  double y1[kStateArrayLength], y2[kStateArrayLength];
  Step(fY0, 10.0, y1);
  EXPECT_FALSE(fCarrier.GetJacobian(y1, J));  // no Reset yet

  fCarrier.Reset(fStart);
  Step(fY0, 10.0, y1);
  double elsewhere[kStateArrayLength];
  for (int v = 0; v < kStateArrayLength; ++v) elsewhere[v] = y1[v];
  elsewhere[0] += 1.0 * CLHEP::mm;
  Step(elsewhere, 10.0, y2);
  EXPECT_FALSE(fCarrier.GetJacobian(y2, J));
  EXPECT_FALSE(fCarrier.GetJacobian(y1, J));
  // A new Reset starts afresh.
  fCarrier.Reset(fStart);
  Step(fY0, 10.0, y1);
  EXPECT_TRUE(fCarrier.GetJacobian(y1, J));
}

}  // namespace
