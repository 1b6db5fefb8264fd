"""Analytic motion: energy gain in an electric field, time of flight,
spin precession, gravity."""
import math

import numpy as np
import pytest

import nkfield as nk
from nkfield import units as u


@pytest.mark.parametrize("particle, charge", [("proton", +1), ("e-", -1), ("mu+", +1)])
def test_energy_gain_in_a_uniform_electric_field(particle, charge):
    field = 2 * u.kilovolt / u.mm
    r = nk.track(nk.NkUniformElectricField((0, 0, field)), particle=particle,
                 momentum=200, direction=(0.3, 0, 1), length=1 * u.m,
                 stepper="NkCashKarpRKF45", accuracy=1e-8)
    assert r.equation == "NkEqMagElectricField"
    gain = r.kinetic_energy[-1] - r.kinetic_energy[0]
    expected = charge * field * (r.z[-1] - r.z[0])
    assert gain == pytest.approx(expected, rel=1e-7)
    # Energy conservation at every step, not only at the end.
    steps = r.kinetic_energy - r.kinetic_energy[0] - charge * field * r.z
    assert np.abs(steps).max() < 1e-7 * abs(expected)


def test_time_of_flight_in_a_magnetic_field():
    mass = 105.6583755
    r = nk.track(nk.NkDELPHIMagField(), particle="mu-", momentum=400, length=1.5 * u.m)
    speed = 400 / math.hypot(400, mass) * u.c_light
    assert r.t[-1] == pytest.approx(r.s[-1] / speed, rel=1e-12)
    assert abs(r.momentum_drift) < 1e-6


def test_spin_precesses_at_a_gamma_times_the_turning_angle():
    muon = nk.particles["mu-"]
    field_z, momentum, length = 1 * u.tesla, 500.0, 3 * u.m
    r = nk.track(nk.NkUniformMagField((0, 0, field_z)), particle="mu-",
                 momentum=momentum, direction=(1, 0, 0), length=length,
                 spin=(1, 0, 0), accuracy=1e-8)
    gamma = math.hypot(momentum, muon["mass"]) / muon["mass"]
    turned = u.c_light * field_z / momentum * length
    p_end, s_end = r.momentum[-1], r.spin[-1]
    angle = math.acos(np.dot(p_end, s_end) / np.linalg.norm(p_end) / np.linalg.norm(s_end))
    assert angle == pytest.approx(muon["anomaly"] * gamma * turned, rel=1e-5)
    assert np.allclose(np.linalg.norm(r.spin, axis=1), 1, atol=1e-9)


def test_fall_in_a_uniform_gravity_field():
    g = 9.81 * u.m / u.s ** 2
    mass = 938.27208816
    momentum = 1e-3  # slow enough that the fall shows over 10 mm
    # The gravity field's value is the acceleration divided by c_light.
    r = nk.track(nk.NkUniformGravityField((0, -g / u.c_light, 0)), particle="proton",
                 momentum=momentum, direction=(1, 0, 0), length=10 * u.mm,
                 stepper="NkClassicalRK4", accuracy=1e-8)
    time = r.t[-1]
    # Non-relativistic: x = v t, y = -g t^2 / 2.
    assert r.x[-1] == pytest.approx(momentum / mass * u.c_light * time, rel=1e-6)
    assert r.y[-1] == pytest.approx(-0.5 * g * time ** 2, rel=1e-4)


@pytest.mark.parametrize("field", [lambda: nk.NkDELPHIMagField(),
                                   lambda: nk.NkQuadrupoleMagField(5 * u.tesla / u.m)],
                         ids=["solenoid", "quadrupole"])
def test_backward_tracking_retraces_the_path(field):
    f = field()
    # 1.3 m keep the track inside the region the solenoid's fit describes.
    there = nk.track(f, particle="proton", momentum=800, direction=(0.2, 0.1, 1),
                     length=1.3 * u.m, accuracy=1e-8)
    back = nk.track(f, particle="proton", momentum=800, direction=-there.momentum[-1],
                    position=there.position[-1], length=1.3 * u.m, accuracy=1e-8,
                    backward=True)
    assert back.equation == "NkErrorMag_UsualEqRhs"
    eps_position = 1e-4 * u.mm
    assert np.linalg.norm(back.position[-1]) < eps_position
    # The thread's propagation mode is restored after the run.
    assert nk.NkErrorPropagatorData.GetErrorPropagatorData().GetMode() == 0
