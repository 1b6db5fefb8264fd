#include "support/NkLorentzReference.hh"

#include <algorithm>
#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

namespace nktest {

namespace {

// State: position (mm), momentum times c (MeV), path length (mm).
constexpr int kVars = 7;
// Rows of the extrapolation table: substeps 2, 4, ..., 2 kRows, order
// 2 kRows.
constexpr int kRows = 8;
// Tolerated error of one step: in position relative to the step's path, in
// momentum relative to |P|.
constexpr double kTolerance = 1e-13;
// Step control: safety factor on the predicted step, and the bounds of one
// change of it.
constexpr double kSafety = 0.9;
constexpr double kLeastChange = 0.2;
constexpr double kMostChange = 4.0;
// An event (a face reached, the end of the track) is located to this
// distance along its coordinate [mm], in at most kEventIterations Newton
// iterations.
constexpr double kEventTolerance = 1e-12;
constexpr int kEventIterations = 40;
// The first step's path [mm], before the control has seen the field.
constexpr double kFirstStep = 1.0;
// Steps tried (accepted or not) before the integration gives up: far more
// than any track of the zoo needs.
constexpr long kMaxTrials = 10000000;

struct Problem {
  const PiecewiseField& field;
  double chargeC;  // q c_light
  double mass;
};

void Derivative(const Problem& pr, const ReferencePiece& piece,
                const double y[kVars], double d[kVars]) {
  const double pSq = y[3] * y[3] + y[4] * y[4] + y[5] * y[5];
  const double w = std::sqrt(pSq + pr.mass * pr.mass);
  const double v[3] = {CLHEP::c_light * y[3] / w, CLHEP::c_light * y[4] / w,
                       CLHEP::c_light * y[5] / w};
  double B[3] = {0, 0, 0};
  double E[3] = {0, 0, 0};
  pr.field.Value(piece, y, B, E);
  d[0] = v[0];
  d[1] = v[1];
  d[2] = v[2];
  d[3] = pr.chargeC * (E[0] + v[1] * B[2] - v[2] * B[1]);
  d[4] = pr.chargeC * (E[1] + v[2] * B[0] - v[0] * B[2]);
  d[5] = pr.chargeC * (E[2] + v[0] * B[1] - v[1] * B[0]);
  d[6] = CLHEP::c_light * std::sqrt(pSq) / w;
}

// The modified midpoint rule over H in n substeps (Gragg), from y with
// derivative d0 at y.  It works on the offsets from y, so that rounding
// scales with the step rather than with the coordinates; out is the offset.
void Midpoint(const Problem& pr, const ReferencePiece& piece,
              const double y[kVars], const double d0[kVars], double H, int n,
              double out[kVars]) {
  const double h = H / n;
  double z0[kVars], z1[kVars], at[kVars], d[kVars];
  for (int i = 0; i < kVars; ++i) {
    z0[i] = 0.0;
    z1[i] = h * d0[i];
  }
  for (int m = 1; m < n; ++m) {
    for (int i = 0; i < kVars; ++i) at[i] = y[i] + z1[i];
    Derivative(pr, piece, at, d);
    for (int i = 0; i < kVars; ++i) {
      const double z2 = z0[i] + 2.0 * h * d[i];
      z0[i] = z1[i];
      z1[i] = z2;
    }
  }
  for (int i = 0; i < kVars; ++i) at[i] = y[i] + z1[i];
  Derivative(pr, piece, at, d);
  for (int i = 0; i < kVars; ++i) out[i] = 0.5 * (z0[i] + z1[i] + h * d[i]);
}

// One extrapolated step of H; returns the error norm (1: at tolerance):
// position relative to the step's path, momentum relative to |P|.
double Step(const Problem& pr, const ReferencePiece& piece,
            const double y[kVars], double H, double out[kVars]) {
  double d0[kVars];
  Derivative(pr, piece, y, d0);
  double T[kRows][kRows][kVars];
  for (int j = 0; j < kRows; ++j) {
    Midpoint(pr, piece, y, d0, H, 2 * (j + 1), T[j][0]);
    for (int k = 1; k <= j; ++k) {
      const double ratio = double(j + 1) / double(j + 1 - k);
      const double denominator = ratio * ratio - 1.0;
      for (int i = 0; i < kVars; ++i) {
        T[j][k][i] =
            T[j][k - 1][i] + (T[j][k - 1][i] - T[j - 1][k - 1][i]) / denominator;
      }
    }
  }
  const double* best = T[kRows - 1][kRows - 1];
  const double* next = T[kRows - 1][kRows - 2];
  for (int i = 0; i < kVars; ++i) out[i] = y[i] + best[i];
  const double path = std::fabs(best[6]);
  const double p = std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]);
  double err = 0.0;
  for (int i = 0; i < 3; ++i) {
    err = std::max(err, std::fabs(best[i] - next[i]) / path);
    err = std::max(err, std::fabs(best[i + 3] - next[i + 3]) / p);
  }
  return err / kTolerance;
}

// Locates by Newton's method the time step h in (0, H] at which slot `slot`
// of the state reaches `target`, given the state yH after H.
double Locate(const Problem& pr, const ReferencePiece& piece,
              const double y[kVars], const double yH[kVars], double H,
              int slot, double target) {
  double h = H * (target - y[slot]) / (yH[slot] - y[slot]);
  h = std::min(std::max(h, 0.0), H);
  for (int it = 0; it < kEventIterations; ++it) {
    double z[kVars], d[kVars];
    Step(pr, piece, y, h, z);
    Derivative(pr, piece, z, d);
    const double g = z[slot] - target;
    if (std::fabs(g) <= kEventTolerance || d[slot] == 0.0) break;
    h = std::min(std::max(h - g / d[slot], 0.0), H);
  }
  return h;
}

}  // namespace

ReferenceEnd IntegrateLorentz(const PiecewiseField& field, double charge,
                              double mass, const Hep3Vector& position,
                              const Hep3Vector& momentum, double length) {
  const Problem pr{field, charge * CLHEP::c_light, mass};
  double y[kVars] = {position.x(), position.y(), position.z(), momentum.x(),
                     momentum.y(), momentum.z(), 0.0};
  double t = 0.0;
  ReferenceEnd end;
  auto velocity = [&](const double* state, double v[3]) {
    const double pSq =
        state[3] * state[3] + state[4] * state[4] + state[5] * state[5];
    const double w = std::sqrt(pSq + mass * mass);
    for (int i = 0; i < 3; ++i) v[i] = CLHEP::c_light * state[i + 3] / w;
    return CLHEP::c_light * std::sqrt(pSq) / w;
  };
  // Which way the track heads along each axis at y: its velocity, or where
  // that is zero the force (the same in every piece at a shared face, the
  // field being continuous or the track on the face of a jump).
  auto heading = [&](const double* state, double h[3]) {
    double v[3];
    velocity(state, v);
    ReferencePiece guess = field.PieceAt(state, v);
    double d[kVars];
    Derivative(pr, guess, state, d);
    for (int a = 0; a < 3; ++a) h[a] = v[a] != 0.0 ? v[a] : d[a + 3];
  };
  double v[3];
  double speed = velocity(y, v);
  double toward[3];
  heading(y, toward);
  ReferencePiece piece = field.PieceAt(y, toward);
  const double longest = field.LongestStep();
  double H = std::min(kFirstStep, longest) / speed;
  for (long trial = 0; trial < kMaxTrials; ++trial) {
    speed = velocity(y, v);
    H = std::min(H, longest / speed);
    double yNew[kVars];
    const double err = Step(pr, piece, y, H, yNew);
    if (!(err <= 1.0)) {
      H *= std::max(kLeastChange, kSafety * std::pow(err, -1.0 / (2 * kRows - 1)));
      continue;
    }
    // The earliest event inside the step: the end of the track or a face.
    double hEvent = H;
    int eventSlot = -1;
    double eventTarget = 0.0;
    if (yNew[6] >= length) {
      hEvent = Locate(pr, piece, y, yNew, H, 6, length);
      eventSlot = 6;
      eventTarget = length;
    }
    bool upward = false;
    for (int a = 0; a < 3; ++a) {
      const bool up = yNew[a] > piece.upper[a] && y[a] <= piece.upper[a];
      const bool down = yNew[a] < piece.lower[a] && y[a] >= piece.lower[a];
      if (!up && !down) continue;
      const double face = up ? piece.upper[a] : piece.lower[a];
      const double h = Locate(pr, piece, y, yNew, H, a, face);
      if (h < hEvent || (eventSlot < 0)) {
        hEvent = h;
        eventSlot = a;
        eventTarget = face;
        upward = up;
      }
    }
    const double taken = hEvent;
    if (eventSlot >= 0) {
      Step(pr, piece, y, hEvent, yNew);
      yNew[eventSlot] = eventTarget;
      H = hEvent > 0.0 ? std::max(hEvent, H * kLeastChange) : H;
    } else {
      H *= std::min(kMostChange,
                    kSafety * std::pow(std::max(err, 1e-30), -1.0 / (2 * kRows - 1)));
    }
    t += taken;
    for (int i = 0; i < kVars; ++i) y[i] = yNew[i];
    ++end.steps;
    if (eventSlot == 6) break;
    if (eventSlot >= 0) {
      // Into the piece beyond the face crossed.
      heading(y, toward);
      toward[eventSlot] = upward ? 1.0 : -1.0;
      piece = field.PieceAt(y, toward);
    }
  }
  end.position = Hep3Vector(y[0], y[1], y[2]);
  end.momentum = Hep3Vector(y[3], y[4], y[5]);
  end.time = t;
  return end;
}

}  // namespace nktest
