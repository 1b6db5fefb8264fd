// The spin equations through a 12-variable chain against an independent
// integration in time of the textbook equations (support/NkTimeReference.hh):
// cases where the electric field changes the speed, an electric dipole at
// beta near 0.1 and near 1, and the momentum given to SetChargeMomentumMass
// differing from the state's.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkEqEMFieldWithEDM.hh"
#include "equations/NkEqEMFieldWithSpin.hh"
#include "equations/NkMag_SpinEqRhs.hh"
#include "fields/NkUniformElectroMagneticField.hh"
#include "fields/NkUniformMagField.hh"
#include "support/NkHandBuiltChain.hh"
#include "support/NkTestSupport.hh"
#include "support/NkTimeReference.hh"

namespace {

using nktest::VectorsNear;

const double kElectronMass = 0.51099895 * CLHEP::MeV;
const double kProtonMass = 938.272 * CLHEP::MeV;
const double kMuonMass = 105.6583755 * CLHEP::MeV;
const double kElectronAnomaly = 0.00115965218;
const double kProtonAnomaly = 1.7928473;
const double kMuonAnomaly = 0.0011659208;
// Time steps of the reference: its RK4 error is far below the tolerances.
const int kReferenceSteps = 20000;
const double kAccuracy = 1e-9;  // relative accuracy asked of the chain

struct Particle {
  double charge, mass, anomaly, eta;
};

enum class SpinEquation { kMagnetic, kElectroMagnetic, kEdm };

struct SpinReferenceCase {
  const char* name;
  SpinEquation equation;
  Particle particle;
  Hep3Vector momentum;  // MeV
  Hep3Vector magnetic;  // tesla
  Hep3Vector electric;  // kV/mm
  Hep3Vector spin;
  double time;  // ns of flight
  // Momentum handed to SetChargeMomentumMass, as a fraction of the state's.
  double setterFraction;
};

// Failure messages name the case.
void PrintTo(const SpinReferenceCase& k, std::ostream* os) { *os << k.name; }

class SpinAgainstReference
    : public ::testing::TestWithParam<SpinReferenceCase> {};

TEST_P(SpinAgainstReference, MatchesTheIntegrationInTime) {
  const SpinReferenceCase& k = GetParam();
  const double epsSpin = 1e-6;                 // of a unit spin
  const double epsPos = 1e-5 * CLHEP::mm;
  const double epsMomentum = 1e-7;             // relative
  const double epsTime = 1e-8;                 // relative
  const Hep3Vector B = k.magnetic * CLHEP::tesla;
  const Hep3Vector E = k.electric * (CLHEP::kilovolt / CLHEP::mm);
  const Particle& particle = k.particle;

  const nktest::TimeReferenceState start{Hep3Vector(0, 0, 0), k.momentum,
                                         k.spin.unit(), 0.0, 0.0};
  const nktest::TimeReferenceParticle reference{
      nktest::TimeReferenceForce::kCharge, particle.charge, particle.mass,
      particle.anomaly, particle.eta};
  const nktest::TimeReferenceState end =
      nktest::IntegrateInTime(start, reference, B, E, k.time, kReferenceSteps);

  NkUniformElectroMagneticField emField(B, E);
  NkUniformMagField magField(B);
  NkMag_SpinEqRhs magnetic(&magField);
  NkEqEMFieldWithSpin electroMagnetic(&emField);
  NkEqEMFieldWithEDM edm(&emField);
  magnetic.SetAnomaly(particle.anomaly);
  electroMagnetic.SetAnomaly(particle.anomaly);
  edm.SetAnomaly(particle.anomaly);
  edm.SetEdmCoupling(particle.eta);
  NkEquationOfMotion* equation =
      k.equation == SpinEquation::kMagnetic
          ? static_cast<NkEquationOfMotion*>(&magnetic)
      : k.equation == SpinEquation::kElectroMagnetic
          ? static_cast<NkEquationOfMotion*>(&electroMagnetic)
          : static_cast<NkEquationOfMotion*>(&edm);
  equation->SetChargeMomentumMass(
      particle.charge, k.setterFraction * k.momentum.mag(), particle.mass);
  nktest::HandBuiltChain chain(equation, kStateArrayLength);

  const double p0 = k.momentum.mag();
  const double kinetic =
      p0 * p0 / (std::sqrt(p0 * p0 + particle.mass * particle.mass) +
                 particle.mass);
  NkFieldTrack track(start.x, 0.0, k.momentum.unit(), kinetic, particle.mass,
                     particle.charge, start.S);
  ASSERT_GT(chain.Advance(track, end.s, kAccuracy), 0);

  EXPECT_TRUE(VectorsNear(track.GetPosition(), end.x, epsPos));
  EXPECT_TRUE(VectorsNear(track.GetMomentum(), end.p, epsMomentum * end.p.mag()));
  EXPECT_TRUE(VectorsNear(track.GetSpinVector(), end.S, epsSpin));
  EXPECT_NEAR(track.GetLabTime(), k.time, epsTime * k.time);
  EXPECT_NEAR(track.GetProperTime(), end.tau, epsTime * end.tau);
  // The spin really turned.
  EXPECT_GT((end.S - start.S).mag(), 10.0 * epsSpin);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpinAgainstReference,
    ::testing::Values(
        // From 1 MeV/c over about a metre of 1 kV/mm: the speed changes.
        SpinReferenceCase{"ElectronAcceleratedInE", SpinEquation::kElectroMagnetic,
                          {-1.0, kElectronMass, kElectronAnomaly, 0.0},
                          {0, 0, 1.0}, {0, 0, 0}, {0.6, 0, -0.8}, {1, 0, 0},
                          3.3, 1.0},
        SpinReferenceCase{"ElectronInEAndB", SpinEquation::kEdm,
                          {-1.0, kElectronMass, kElectronAnomaly, 0.0},
                          {0, 0.3, 1.0}, {0, 0, 0.01}, {0.6, 0, -0.8}, {1, 0, 0},
                          3.3, 1.0},
        // The EDM term at beta near 0.1 and near 1.
        SpinReferenceCase{"SlowProtonEdm", SpinEquation::kEdm,
                          {1.0, kProtonMass, kProtonAnomaly, 0.05},
                          {0, 0, 94.3}, {0, 0.1, 0}, {1.0, 0, 0.3}, {0, 1, 0},
                          30.0, 1.0},
        SpinReferenceCase{"FastMuonEdm", SpinEquation::kEdm,
                          {1.0, kMuonMass, kMuonAnomaly, 0.01},
                          {0, 0, 3094.0}, {0, 0.1, 0}, {1.0, 0, 0.3}, {1, 0, 0},
                          3.3, 1.0},
        // The setter's momentum is not the state's.
        SpinReferenceCase{"MagneticSetterMomentumIgnored", SpinEquation::kMagnetic,
                          {1.0, kMuonMass, kMuonAnomaly, 0.0},
                          {200, 0, 100}, {0, 0, 1.0}, {0, 0, 0}, {1, 0, 0},
                          10.0, 0.1},
        SpinReferenceCase{"EdmSetterMomentumIgnored", SpinEquation::kEdm,
                          {-1.0, kMuonMass, kMuonAnomaly, 0.02},
                          {200, 0, 100}, {0, 0, 1.0}, {0, 0.2, 0}, {1, 0, 0},
                          10.0, 3.0}),
    nktest::CaseName());

}  // namespace
