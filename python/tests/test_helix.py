"""The exact helix: the module against the same track from C++, bit for
bit, and against the analytic helix."""
import math
import subprocess

import numpy as np
import pytest

import nkfield as nk
from nkfield import units as u

# The case of NkHelixReference.cc.
FIELD_TESLA = 1.5
MOMENTUM = 50.0
MASS = 0.51099895
CHARGE = -1.0
LENGTH = 3000.0
DELTA_CHORD = 0.25
ACCURACY = 1e-5
MINIMUM_STEP = 0.01


@pytest.fixture(scope="module")
def cxx_states(helix_reference_program):
    out = subprocess.run([helix_reference_program], check=True,
                         capture_output=True, text=True).stdout
    return [[float.fromhex(v) for v in line.split()] for line in out.splitlines()]


def python_chain_states():
    """The C++ program's chain, built from the bound classes."""
    field = nk.NkUniformMagField((0, 0, FIELD_TESLA * u.tesla))
    equation = nk.NkMag_UsualEqRhs(field)
    equation.SetChargeMomentumMass(CHARGE, MOMENTUM, MASS)
    stepper = nk.NkExactHelixStepper(equation)
    chord_finder = nk.NkChordFinder(nk.NkMagInt_Driver(MINIMUM_STEP, stepper))
    chord_finder.SetDeltaChord(DELTA_CHORD)
    kinetic = MOMENTUM * MOMENTUM / (math.sqrt(MOMENTUM * MOMENTUM + MASS * MASS) + MASS)
    inverse = 1.0 / math.sqrt(2.0)
    track = nk.NkFieldTrack((0, 0, 0), 0.0, (inverse, 0, inverse), kinetic, MASS, CHARGE)

    def state():
        return [track.GetCurveLength(), *track.GetPosition(), *track.GetMomentum(),
                track.GetLabTime()]

    states = [state()]
    while track.GetCurveLength() < LENGTH:
        chord_finder.AdvanceChordLimited(track, LENGTH - track.GetCurveLength(), ACCURACY)
        states.append(state())
    return states


def test_bound_chain_equals_cxx_bit_for_bit(cxx_states):
    states = python_chain_states()
    assert len(states) == len(cxx_states) > 2
    for step, (mine, theirs) in enumerate(zip(states, cxx_states)):
        assert [v.hex() for v in mine] == [v.hex() for v in theirs], f"step {step}"


def test_track_equals_cxx_bit_for_bit(cxx_states):
    r = nk.track(nk.NkUniformMagField((0, 0, FIELD_TESLA * u.tesla)), particle="e-",
                 momentum=MOMENTUM, direction=(1, 0, 1), length=LENGTH,
                 stepper="NkExactHelixStepper", delta_chord=DELTA_CHORD,
                 accuracy=ACCURACY, min_step=MINIMUM_STEP,
                 hold_momentum=False)  # the C++ chain leaves |p| free
    reference = np.array(cxx_states)[:, :7]
    mine = np.column_stack([r.s, r.x, r.y, r.z, r.px, r.py, r.pz])
    assert mine.shape == reference.shape
    assert np.array_equal(mine, reference)


def helix_position(s, charge, momentum, field_z, direction):
    """Analytic helix about z from the origin."""
    ux, uy, uz = np.asarray(direction) / np.linalg.norm(direction)
    kappa = charge * u.c_light * field_z / momentum
    phase = kappa * s
    x = (np.sin(phase) * ux + (1 - np.cos(phase)) * uy) / kappa
    y = (np.sin(phase) * uy - (1 - np.cos(phase)) * ux) / kappa
    return np.column_stack([x, y, uz * s])


@pytest.mark.parametrize("stepper", ["NkClassicalRK4", "NkCashKarpRKF45",
                                     "NkExactHelixStepper", "NkHelixSimpleRunge"])
def test_track_follows_the_analytic_helix(stepper):
    field_z = 2 * u.tesla
    r = nk.track(nk.NkUniformMagField((0, 0, field_z)), particle="mu+",
                 momentum=300, direction=(1, 0.5, 0.3), length=4 * u.m,
                 stepper=stepper, accuracy=1e-6)
    exact = helix_position(r.s, +1, 300, field_z, (1, 0.5, 0.3))
    distance = np.linalg.norm(r.position - exact, axis=1).max()
    eps_position = 1e-3 * u.mm
    assert distance < eps_position
    # The module's own figure agrees with this independent helix.
    assert r.helix_max_distance == pytest.approx(distance, rel=1e-3, abs=1e-12)
    # |p| does not change in a magnetic field.
    assert np.allclose(np.linalg.norm(r.momentum, axis=1), 300, rtol=1e-8)
