"""track_many and the crossing locator: the batch gives the results of
track() particle by particle whatever the thread count, and its hits are
the exact helix-cylinder crossings in a uniform field."""
import math

import numpy as np
import pytest

import nkfield as nk
from nkfield import units as u

FIELD_MAGNITUDE = 1 * u.tesla
UNIFORM = nk.NkUniformMagField((0, 0, FIELD_MAGNITUDE))
RADII = [100.0, 250.0, 400.0, 550.0]  # mm
LAYERS = [nk.NkCrossingSurface.Cylinder(r) for r in RADII]


def gun(count, seed=7):
    """Muons from the origin, momenta 0.4-2 GeV/c, |dz| up to 0.6."""
    rng = np.random.default_rng(seed)
    phi = rng.uniform(0, 2 * math.pi, count)
    directions = np.column_stack([np.cos(phi), np.sin(phi), rng.uniform(-0.6, 0.6, count)])
    return rng.uniform(400, 2000, count), directions


def exact_crossing(momentum, direction, charge, radius):
    """Curve length and z where the helix from the origin in the uniform
    field along z first reaches the cylinder of `radius`, or None."""
    d = np.asarray(direction) / np.linalg.norm(direction)
    sin_theta = math.hypot(d[0], d[1])
    rho = momentum * sin_theta / (abs(charge) * u.c_light * FIELD_MAGNITUDE)
    if radius > 2 * rho:
        return None
    # The distance from the axis after turning by phi is 2 rho sin(phi / 2).
    phi = 2 * math.asin(radius / (2 * rho))
    s = rho * phi / sin_theta
    return s, s * d[2]


def test_results_do_not_depend_on_the_thread_count():
    momenta, directions = gun(60)
    one = nk.track_many(UNIFORM, momentum=momenta, direction=directions, length=700,
                        surfaces=LAYERS, threads=1)
    three = nk.track_many(UNIFORM, momentum=momenta, direction=directions, length=700,
                          surfaces=LAYERS, threads=3)
    assert three.threads == 3
    for name in ("steps", "field_evaluations", "s", "t", "position", "momentum"):
        assert np.array_equal(getattr(one, name), getattr(three, name)), name
    for name in ("particle", "surface", "s", "t", "position", "momentum"):
        assert np.array_equal(getattr(one.hits, name), getattr(three.hits, name)), name


def test_each_particle_ends_where_track_ends_it():
    momenta, directions = gun(4)
    batch = nk.track_many(UNIFORM, particle=["mu-", "mu+", "e-", "proton"],
                          momentum=momenta, direction=directions, length=700, threads=2)
    for i, name in enumerate(["mu-", "mu+", "e-", "proton"]):
        single = nk.track(UNIFORM, particle=name, momentum=momenta[i],
                          direction=directions[i], length=700)
        assert np.array_equal(batch.position[i], single.position[-1]), name
        assert np.array_equal(batch.momentum[i], single.momentum[-1]), name
        assert batch.steps[i] == single.steps
        assert batch.t[i] == single.t[-1]


def test_hits_are_the_exact_helix_crossings_each_once():
    momenta, directions = gun(40)
    tolerance = 1e-9 * u.mm
    batch = nk.track_many(UNIFORM, momentum=momenta, direction=directions, length=700,
                          accuracy=1e-9, surfaces=LAYERS, tolerance=tolerance)
    # The integration at accuracy 1e-9 over 0.7 m, and the crossing search.
    eps_length = 1e-5 * u.mm
    expected = 0
    for i in range(len(batch)):
        mine = batch.hits.particle == i
        assert np.all(np.diff(batch.hits.s[mine]) > 0), "in path order, each once"
        for layer, radius in enumerate(RADII):
            exact = exact_crossing(momenta[i], directions[i], -1, radius)
            found = mine & (batch.hits.surface == layer)
            if exact is None or exact[0] > 700:
                assert not found.any(), (i, radius)
                continue
            expected += 1
            assert found.sum() == 1, (i, radius)
            k = int(np.flatnonzero(found)[0])
            assert abs(batch.hits.s[k] - exact[0]) < eps_length, (i, radius)
            assert abs(batch.hits.position[k, 2] - exact[1]) < eps_length, (i, radius)
            hit_radius = math.hypot(*batch.hits.position[k, :2])
            assert abs(hit_radius - radius) <= tolerance * 1.01
    assert len(batch.hits) == expected
    assert expected > 100
    assert np.array_equal(np.bincount(batch.hits.particle, minlength=len(batch)),
                          batch.hit_count)
    assert np.all(batch.hit_field_evaluations < batch.field_evaluations)


def test_stopped_particles_are_reported_with_python_names():
    momenta, directions = gun(5)
    with pytest.raises(nk.FieldError) as error:
        nk.track_many(UNIFORM, momentum=momenta, direction=directions, length=700,
                      max_steps=1)
    assert "5 of 5 particles stopped early" in str(error.value)
    assert "max_steps" in str(error.value) and "--" not in str(error.value)
    batch = error.value.result
    assert not batch.completed.any() and np.all(batch.steps == 1)
    unchecked = nk.track_many(UNIFORM, momentum=momenta, direction=directions,
                              length=700, max_steps=1, check=False)
    assert np.array_equal(unchecked.position, batch.position)


@pytest.mark.parametrize("arguments, words", [
    (dict(direction=np.ones((3, 2))), ["direction", "shape"]),
    (dict(momentum=np.ones(4), direction=np.ones((3, 3))), ["direction", "(4, 3)"]),
    (dict(direction=[[1, 0, 0], [0, 0, 0]]), ["direction", "row 1", "zero"]),
    (dict(particle=["mu-", "muon"]), ["particle", "muon"]),
    (dict(momentum=[100, -1]), ["momentum"]),
    (dict(surfaces=[1.0]), ["surfaces", "NkCrossingSurface"]),
    (dict(tolerance=0), ["tolerance", "positive"]),
    (dict(threads=0), ["threads"]),
], ids=["direction shape", "direction count", "zero direction", "unknown particle",
        "negative momentum", "not a surface", "zero tolerance", "no threads"])
def test_bad_batch_arguments_name_themselves(arguments, words):
    with pytest.raises(ValueError) as error:
        nk.track_many(UNIFORM, **arguments)
    for word in words:
        assert word in str(error.value)


def test_the_locator_finds_a_crossing_of_one_step():
    equation = nk.NkMag_UsualEqRhs(UNIFORM)
    stepper = nk.NkClassicalRK4(equation)
    chord_finder = nk.NkChordFinder(nk.NkMagInt_Driver(0.01, stepper, 6, 0))
    chord_finder.SetDeltaChord(delta_chord=50.0)  # one step of 300 mm
    mass, momentum = nk.particles["mu-"]["mass"], 1000.0
    equation.SetChargeMomentumMass(charge=-1, momentum=momentum, mass=mass)
    start = nk.NkFieldTrack((0, 0, 0), 0.0, (1, 0, 0), math.hypot(momentum, mass) - mass,
                            mass, -1)
    track = start.copy()
    chord_finder.AdvanceChordLimited(track, 300.0, 1e-7)
    assert track.GetCurveLength() > 150.0
    locator = nk.NkCrossingLocator(chord_finder)
    layer = nk.NkCrossingSurface.Cylinder(radius=150.0)
    hit = locator.FindFirstCrossing(layer, start, track, tolerance=1e-8)
    assert hit and hit.completed
    assert isinstance(hit.position, np.ndarray) and hit.position.shape == (3,)
    assert abs(layer.Distance(hit.position)) <= 1e-8
    assert 150.0 <= hit.s < track.GetCurveLength()
    miss = locator.FindFirstCrossing(nk.NkCrossingSurface.Cylinder(5000.0), start, track)
    assert not miss and miss.completed and miss.position is None
    with pytest.raises(ValueError, match="step_end"):
        locator.FindFirstCrossing(layer, track, start)
    with pytest.raises(ValueError, match="normal"):
        nk.NkCrossingSurface.Plane((0, 0, 0), (0, 0, 0))
    distances = layer.Distances(np.array([[150.0, 0, 0], [0, 0, 0]]))
    assert np.array_equal(distances, [0.0, -150.0])
