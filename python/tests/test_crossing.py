"""The crossing locator's every-crossing and next-crossing calls, the bounded
surfaces, and track_many's hits built on them: every crossing once, in path
order, against the exact helix in a uniform field; bounds respected; a few
field evaluations per hit in the solenoid; the same hits on any thread count."""
import math
import warnings

import numpy as np
import pytest

import nkfield as nk
from nkfield import units as u

FIELD_MAGNITUDE = 1 * u.tesla
UNIFORM = nk.NkUniformMagField((0, 0, FIELD_MAGNITUDE))
MU_MASS = nk.particles["mu-"]["mass"]


class Helix:
    """The exact path of a muon (charge -1) from `start` in the uniform
    field along z."""

    def __init__(self, momentum, direction, start=(0.0, 0.0, 0.0), charge=-1):
        d = np.asarray(direction, float) / np.linalg.norm(direction)
        self.start = np.asarray(start, float)
        self.sin_theta = math.hypot(d[0], d[1])
        self.cos_theta = d[2]
        self.rho = momentum * self.sin_theta / (abs(charge) * u.c_light * FIELD_MAGNITUDE)
        self.u0 = np.array([d[0], d[1]]) / self.sin_theta
        # A negative charge turns anticlockwise about +z, a positive one back.
        turn = np.array([-self.u0[1], self.u0[0]])
        self.w = turn if charge * FIELD_MAGNITUDE < 0 else -turn
        self.centre = self.start[:2] + self.rho * self.w

    def position(self, s):
        phi = s * self.sin_theta / self.rho
        xy = self.start[:2] + self.rho * (math.sin(phi) * self.u0 +
                                          (1 - math.cos(phi)) * self.w)
        return np.array([xy[0], xy[1], self.start[2] + s * self.cos_theta])

    def cylinder_crossings(self, radius, axis_xy=(0.0, 0.0), length=math.inf):
        """(s, direction) of every crossing of the cylinder along z through
        axis_xy up to `length`, in path order: the intersections of the two
        circles seen along the axis, repeated each turn."""
        a = np.asarray(axis_xy, float)
        gap = np.linalg.norm(a - self.centre)
        if gap > self.rho + radius or gap < abs(self.rho - radius) or gap == 0:
            return []
        along = (gap**2 + self.rho**2 - radius**2) / (2 * gap)
        across = math.sqrt(max(self.rho**2 - along**2, 0.0))
        e = (a - self.centre) / gap
        normal = np.array([-e[1], e[0]])
        turn_length = 2 * math.pi * self.rho / self.sin_theta
        out = []
        for sign in (1, -1):
            point = self.centre + along * e + sign * across * normal
            sin_phi = (point - self.centre) @ self.u0 / self.rho
            cos_phi = -(point - self.centre) @ self.w / self.rho
            phi = math.atan2(sin_phi, cos_phi) % (2 * math.pi)
            velocity = cos_phi * self.u0 + sin_phi * self.w
            direction = 1 if velocity @ (point - a) > 0 else -1
            s = phi * self.rho / self.sin_theta
            while s <= length:
                out.append((s, direction))
                s += turn_length
        return sorted(out)


def one_long_step(momentum, direction, length):
    """A chord finder and the start and end of one step of `length` along
    the curve (integrated at accuracy 1e-10, however long)."""
    equation = nk.NkMag_UsualEqRhs(UNIFORM)
    driver = nk.NkMagInt_Driver(0.01, nk.NkClassicalRK4(equation), 6, 0)
    chord_finder = nk.NkChordFinder(driver)
    equation.SetChargeMomentumMass(charge=-1, momentum=momentum, mass=MU_MASS)
    unit = tuple(np.asarray(direction, float) / np.linalg.norm(direction))
    start = nk.NkFieldTrack((0, 0, 0), 0.0, unit,
                            math.hypot(momentum, MU_MASS) - MU_MASS, MU_MASS, -1)
    end = start.copy()
    while end.GetCurveLength() < length:
        driver.AccurateAdvance(end, length - end.GetCurveLength(), 1e-10, 0.0)
    return chord_finder, start, end


# One step each, crossing a cylinder along z several times or not at all.
STEP_CASES = {
    # 60 MeV/c: a circle of 0.2 m radius, 1.6 turns, out, in and out again
    # through the cylinder about its start's axis.
    "looper through a coaxial cylinder": dict(momentum=60.0, length=2000.0,
                                              radius=150.0, axis=(0.0, 0.0)),
    # In and out of a thin cylinder that the step's chord passes through.
    "through a thin off-axis cylinder": dict(momentum=1000.0, length=600.0,
                                             radius=20.0, axis=(300.0, 30.0)),
    "past a cylinder it misses": dict(momentum=1000.0, length=600.0, radius=20.0,
                                      axis=(300.0, 300.0)),
}


@pytest.mark.parametrize("case", STEP_CASES.values(), ids=STEP_CASES.keys())
def test_every_crossing_of_one_step_once_in_order(case):
    direction = (1.0, 0.0, 0.1)
    chord_finder, start, end = one_long_step(case["momentum"], direction, case["length"])
    exact = Helix(case["momentum"], direction).cylinder_crossings(
        case["radius"], case["axis"], case["length"])
    surface = nk.NkCrossingSurface.Cylinder(case["radius"], axis_point=(*case["axis"], 0))
    locator = nk.NkCrossingLocator(chord_finder)
    tolerance = 1e-8
    found = locator.FindAllCrossings(surface, start, end, tolerance=tolerance)
    assert found.completed
    assert len(found) == len(exact)
    assert found.position.shape == (len(exact), 3) and found.momentum.shape == (len(exact), 3)
    # The step's integration at 1e-10 over up to 2 m, and the search.
    eps_length = 1e-5
    np.testing.assert_allclose(found.s, [s for s, _ in exact], rtol=0, atol=eps_length)
    assert list(found.direction) == [d for _, d in exact]
    assert np.all(np.abs(surface.Distances(found.position)) <= tolerance * 1.01)
    np.testing.assert_allclose(np.linalg.norm(found.momentum, axis=1), case["momentum"],
                               rtol=1e-9)
    # Next after next gives the same crossings, then none.
    after, chained = -math.inf, []
    while True:
        hit = locator.FindNextCrossing(surface, start, end, after_length=after,
                                       tolerance=tolerance)
        assert hit.completed
        if not hit:
            break
        chained.append((hit.s, hit.direction))
        after = hit.s
        assert len(chained) <= len(exact), "the same crossing found again"
    np.testing.assert_allclose([s for s, _ in chained], found.s, rtol=0, atol=1e-9)
    assert [d for _, d in chained] == list(found.direction)


def test_a_search_with_no_length_to_search_after_is_refused():
    chord_finder, start, end = one_long_step(1000.0, (1, 0, 0), 100.0)
    locator = nk.NkCrossingLocator(chord_finder)
    layer = nk.NkCrossingSurface.Cylinder(50.0)
    with pytest.raises(ValueError, match="after_length"):
        locator.FindNextCrossing(layer, start, end, after_length=math.nan)
    with pytest.raises(ValueError, match="step_end"):
        locator.FindAllCrossings(layer, end, start)
    with pytest.raises(ValueError, match="tolerance"):
        locator.FindAllCrossings(layer, start, end, tolerance=-1.0)


def gun(count, seed, dz=0.6, momenta=(400.0, 2000.0)):
    rng = np.random.default_rng(seed)
    phi = rng.uniform(0, 2 * math.pi, count)
    directions = np.column_stack([np.cos(phi), np.sin(phi), rng.uniform(-dz, dz, count)])
    return rng.uniform(*momenta, count), directions


# Thin cylinders along z on the path of muons going out along +x: each is
# entered and left within a few centimetres, so that long steps (delta
# chord 50 mm) cross one twice.
THIN_AXES = [(150.0, 8.0), (300.0, -10.0), (450.0, 15.0), (600.0, 40.0)]
THIN_RADIUS = 25.0
THIN = [nk.NkCrossingSurface.Cylinder(THIN_RADIUS, axis_point=(x, y, 0)) for x, y in THIN_AXES]


def thin_gun():
    rng = np.random.default_rng(11)
    phi = rng.uniform(-0.02, 0.02, 24)
    directions = np.column_stack([np.cos(phi), np.sin(phi), rng.uniform(-0.3, 0.3, 24)])
    return rng.uniform(800.0, 2000.0, 24), directions


def thin_batch(threads):
    momenta, directions = thin_gun()
    return nk.track_many(UNIFORM, momentum=momenta, direction=directions, length=700,
                         delta_chord=50.0, accuracy=1e-9, surfaces=THIN,
                         tolerance=1e-8, threads=threads)


def test_a_surface_crossed_twice_in_a_step_gives_two_hits_in_path_order():
    momenta, directions = thin_gun()
    batch = thin_batch(threads=2)
    for i in range(len(batch)):
        helix = Helix(momenta[i], directions[i])
        exact = sorted((s, layer) for layer, axis in enumerate(THIN_AXES)
                       for s, _ in helix.cylinder_crossings(THIN_RADIUS, axis, 700.0))
        mine = batch.hits.particle == i
        assert list(batch.hits.surface[mine]) == [layer for _, layer in exact], i
        np.testing.assert_allclose(batch.hits.s[mine], [s for s, _ in exact], rtol=0,
                                   atol=1e-5, err_msg=str(i))
    # More hits than four a step: those steps crossed a cylinder twice.
    assert np.sum(batch.hit_count > 4 * batch.steps) > len(batch) // 2


def test_hits_do_not_depend_on_the_thread_count():
    one, three = thin_batch(threads=1), thin_batch(threads=3)
    assert three.threads == 3
    for name in ("steps", "field_evaluations", "hit_field_evaluations", "position"):
        assert np.array_equal(getattr(one, name), getattr(three, name)), name
    for name in ("particle", "surface", "s", "t", "position", "momentum"):
        assert np.array_equal(getattr(one.hits, name), getattr(three.hits, name)), name


BARREL_RADIUS, BARREL_HALF_LENGTH = 300.0, 120.0
DISC_Z, DISC_RADII = 150.0, (100.0, 250.0)
PLATE_Z, PLATE_HALF = 200.0, (200.0, 120.0)


def test_bounded_surfaces_count_only_crossings_within_their_bounds():
    momenta, directions = gun(80, seed=3, dz=1.2)
    surfaces = [
        nk.NkFiniteCylinderSurface(radius=BARREL_RADIUS, half_length=BARREL_HALF_LENGTH),
        nk.NkDiscSurface(centre=(0, 0, DISC_Z), normal=(0, 0, 1),
                         inner_radius=DISC_RADII[0], outer_radius=DISC_RADII[1]),
        nk.NkRectangleSurface(centre=(0, 0, PLATE_Z), normal=(0, 0, 1), u_axis=(1, 0, 0),
                              half_length_u=PLATE_HALF[0], half_length_v=PLATE_HALF[1]),
    ]
    batch = nk.track_many(UNIFORM, momentum=momenta, direction=directions, length=700,
                          accuracy=1e-9, surfaces=surfaces, tolerance=1e-8)
    kept = dropped = 0
    for i in range(len(batch)):
        helix = Helix(momenta[i], directions[i])
        expected = []  # (s, surface) of the crossings within bounds
        for s, _ in helix.cylinder_crossings(BARREL_RADIUS, length=700.0):
            inside = abs(helix.position(s)[2]) <= BARREL_HALF_LENGTH
            expected += [(s, 0)] if inside else []
            dropped += not inside
        for layer, z in ((1, DISC_Z), (2, PLATE_Z)):
            s = z / helix.cos_theta if helix.cos_theta > 0 else math.inf
            if s > 700.0:
                continue
            x = helix.position(s)
            if layer == 1:
                inside = DISC_RADII[0] <= math.hypot(x[0], x[1]) <= DISC_RADII[1]
            else:
                inside = abs(x[0]) <= PLATE_HALF[0] and abs(x[1]) <= PLATE_HALF[1]
            expected += [(s, layer)] if inside else []
            dropped += not inside
        expected.sort()
        kept += len(expected)
        mine = batch.hits.particle == i
        assert list(batch.hits.surface[mine]) == [layer for _, layer in expected], i
        np.testing.assert_allclose(batch.hits.s[mine], [s for s, _ in expected], rtol=0,
                                   atol=1e-5, err_msg=str(i))
    assert kept > 40 and dropped > 40, (kept, dropped)


@pytest.mark.parametrize("make, arguments, words", [
    (nk.NkDiscSurface, dict(centre=(0, 0, 0), normal=(0, 0, 0), inner_radius=0,
                            outer_radius=1), ["normal", "zero"]),
    (nk.NkDiscSurface, dict(centre=(0, 0, 0), normal=(0, 0, 1), inner_radius=-1,
                            outer_radius=1), ["inner_radius", "negative"]),
    (nk.NkDiscSurface, dict(centre=(0, 0, 0), normal=(0, 0, 1), inner_radius=2,
                            outer_radius=1), ["inner_radius", "below outer_radius"]),
    (nk.NkDiscSurface, dict(centre=(0, 0, 0), normal=(0, 0, 1), inner_radius=0,
                            outer_radius=math.inf), ["outer_radius"]),
    (nk.NkRectangleSurface, dict(centre=(0, 0, 0), normal=(0, 0, 1), u_axis=(0, 0, 2),
                                 half_length_u=1, half_length_v=1), ["not parallel"]),
    (nk.NkRectangleSurface, dict(centre=(0, 0, 0), normal=(0, 0, 1), u_axis=(1, 0, 0),
                                 half_length_u=0, half_length_v=1), ["half_length_u"]),
    (nk.NkFiniteCylinderSurface, dict(radius=1, half_length=-1), ["half_length"]),
    (nk.NkFiniteCylinderSurface, dict(radius=1, half_length=1, centre=(0, math.nan, 0)),
     ["centre"]),
], ids=["disc zero normal", "disc negative inner radius", "disc radii reversed",
        "disc infinite", "rectangle axis along the normal", "rectangle no width",
        "cylinder negative length", "cylinder centre not finite"])
def test_bad_bounded_surfaces_are_value_errors(make, arguments, words):
    with pytest.raises(ValueError) as error:
        make(**arguments)
    for word in words:
        assert word in str(error.value)


def test_bounds_of_each_shape():
    disc = nk.NkDiscSurface((0, 0, 5), (0, 0, -1), inner_radius=1, outer_radius=2)
    assert disc.Distance((0, 0, 7)) == pytest.approx(-2.0)
    assert [disc.InBounds((r, 0, 5)) for r in (0.5, 1.5, 2.5)] == [False, True, False]
    plate = nk.NkRectangleSurface((0, 0, 0), (0, 0, 1), (1, 1, 0), half_length_u=1,
                                  half_length_v=0.5)
    assert plate.InBounds((0.7, 0.7, 0)) and not plate.InBounds((0.7, -0.7, 0))
    barrel = nk.NkFiniteCylinderSurface(radius=3, half_length=1, centre=(0, 0, 10))
    assert barrel.InBounds((3, 0, 10.9)) and not barrel.InBounds((3, 0, 11.1))
    assert nk.NkCrossingSurface.Cylinder(3).InBounds((3, 0, 1e6))


def test_a_hit_in_the_solenoid_costs_a_few_field_evaluations():
    momenta, directions = gun(200, seed=2024, dz=0.5, momenta=(300.0, 3000.0))
    radii = np.arange(100.0, 1000.0 + 1, 100.0)
    layers = [nk.NkCrossingSurface.Cylinder(r) for r in radii]
    arguments = dict(particle="mu-", momentum=momenta, direction=directions,
                     length=1.15 * u.m, surfaces=layers)
    batch = nk.track_many(nk.NkDELPHIMagField(), tolerance=1e-7, **arguments)
    hits = batch.hits
    assert len(hits) > 1000
    per_hit = batch.hit_field_evaluations.sum() / len(hits)
    assert per_hit <= 10, f"{per_hit:.1f} field evaluations per hit"
    r = np.hypot(hits.position[:, 0], hits.position[:, 1])
    assert np.abs(r - radii[hits.surface]).max() <= 1e-7 * 1.01
    # The same hits at a tolerance a hundred times finer (whose curve
    # points may warn of a sub-step at the driver's minimum step).
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", nk.FieldWarning)
        fine = nk.track_many(nk.NkDELPHIMagField(), tolerance=1e-9, **arguments).hits
    assert np.array_equal(fine.particle, hits.particle)
    assert np.array_equal(fine.surface, hits.surface)
    assert np.abs(fine.position - hits.position).max() < 1e-5
