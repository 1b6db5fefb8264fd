"""nkfield: libNkmagneticfield from Python.

The library's classes keep their C++ names (NkUniformMagField,
NkMag_UsualEqRhs, NkClassicalRK4, NkMagInt_Driver, NkChordFinder,
NkFieldManager, NkFieldTrack, ...); positions, momenta and fields go in as
sequences of three numbers or numpy arrays and come out as numpy arrays, in
the library's units (mm, ns, MeV; tesla = 0.001): see nkfield.units.

track() follows one particle with a stepper of the catalogue and returns
per-step arrays and the figures `nktrack run` prints; compare() tracks it
with every stepper and returns the table of `nktrack compare`;
track_many() tracks N particles on several threads and returns their end
states and their crossings of a list of surfaces (NkCrossingSurface) as
numpy arrays.
"""

from . import _core
from ._core import *  # noqa: F401,F403  the library's classes
from ._core import FieldError, FieldWarning, units

GeV = units.GeV
m = units.m

__all__ = [name for name in dir(_core) if not name.startswith("_")] + [
    "track", "compare", "Comparison", "track_many", "Batch", "Hits", "cluster"]


def _regular_axis(coordinates, argument):
    """(count, first, spacing) of a 1-D array of regularly spaced
    coordinates (mm), or ValueError naming the argument."""
    import numpy
    c = numpy.asarray(coordinates, dtype=float)
    if c.ndim != 1 or len(c) < 2:
        raise ValueError(f"{argument}: give at least two coordinates (a 1-D array, mm)")
    if not numpy.isfinite(c).all():
        raise ValueError(f"{argument}: coordinates must be finite")
    spacing = (c[-1] - c[0]) / (len(c) - 1)
    # Coordinates within this share of a spacing of the regular grid are on
    # it (room for coordinates written with few digits).
    on_grid = 1e-6
    grid = c[0] + spacing * numpy.arange(len(c))
    if not spacing > 0 or numpy.abs(c - grid).max() > on_grid * spacing:
        raise ValueError(f"{argument}: coordinates must rise in equal steps")
    return (len(c), float(c[0]), float(spacing))


def _map_from_arrays(values, *, x=None, y=None, z=None, r=None,
                     single_precision=False):
    """A field map from numpy arrays: the grid's coordinates (1-D, mm,
    equally spaced) x, y, z for a Cartesian map or r, z for a cylindrical
    one, and values of shape (len(x), len(y), len(z), 3) holding Bx, By, Bz
    or (len(r), len(z), 2) holding Br, Bz (or (len(r), len(z), 3) holding
    Br, Bz, Bphi), in the library's units (tesla = units.tesla).
    values[i, j, k] is the field at (x[i], y[j], z[k])."""
    if r is not None:
        if x is not None or y is not None:
            raise ValueError("r: a cylindrical map takes r and z, not x or y")
        if z is None:
            raise ValueError("z: a cylindrical map takes r and z")
        axes = [_regular_axis(r, "r"), _regular_axis(z, "z")]
        import numpy
        azimuthal = numpy.ndim(values) == 3 and numpy.shape(values)[2] == 3
        geometry = (NkFieldMapGeometry.kCylindricalWithAzimuthal if azimuthal
                    else NkFieldMapGeometry.kCylindrical)
    else:
        if x is None or y is None or z is None:
            raise ValueError("x, y, z: a Cartesian map takes all three "
                             "(or r and z for a cylindrical one)")
        axes = [_regular_axis(x, "x"), _regular_axis(y, "y"),
                _regular_axis(z, "z")]
        geometry = NkFieldMapGeometry.kCartesian
    return NkFieldMap._FromArray(geometry, axes, values, bool(single_precision))


NkFieldMap.FromArrays = staticmethod(_map_from_arrays)


def _number(value, argument):
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{argument}: must be a number, got {value!r}") from None


def _count(value, argument):
    if isinstance(value, bool) or not float(_number(value, argument)).is_integer():
        raise ValueError(f"{argument}: must be a whole number, got {value!r}")
    return int(value)


def _optional(value, argument):
    return None if value is None else _number(value, argument)


def track(field, particle="mu-", momentum=1 * GeV, direction=(1, 0, 1),
          length=2 * m, stepper="NkClassicalRK4", delta_chord=0.25,
          accuracy=1e-5, spin=None, *, position=(0, 0, 0), min_step=0.01,
          max_step=None, max_steps=1000000, field_cache=0.0, edm=0.0,
          charge=None, mass=None, check=True, hold_momentum=True,
          backward=False, covariance=None, surfaces=None):
    """Tracks one particle through `field` as a transport host does and
    returns a TrackResult.

    particle: a name of nkfield.particles (charge and mass may replace the
    particle's); momentum: |p| in MeV/c; direction: of the momentum;
    length, delta_chord, min_step, max_step: mm; accuracy: relative, per
    step; spin: a direction, or None not to track it; stepper: a class name
    of nkfield.stepper_names.  A run that cannot be completed raises
    FieldError (its partial result as .result) unless check is False.
    hold_momentum: |p| is held at its start value after each step where
    the energy cannot change (a magnetic field), as in nktrack; False
    leaves it to the stepper.  backward: the force is reversed
    (NkErrorMag_UsualEqRhs), so that from the end point with the momentum
    reversed the particle retraces its path.  covariance: a 6 x 6 array of
    the curvilinear parameters at the start (l1, l2 [mm], phi, theta, q/p
    [1/MeV], t [ns]); the result's jacobian and covariance then hold the
    Jacobian to the curvilinear frame at the end and J C J^T there (|p| is
    not held, and the stepper must carry a Jacobian).  surfaces (with a
    covariance): NkSurfaceFrame objects (NkSurfaceFrame.Plane, .Cylinder);
    the result's surfaces then lists every crossing of them in the order
    of the path, each with its bound parameters, the Jacobian from the
    start's curvilinear parameters and J C J^T there, as numpy arrays.
    The GIL is released while the particle moves.
    """
    return _core._track(
        field, str(particle), _number(momentum, "momentum"), direction,
        _number(length, "length"), str(stepper),
        _number(delta_chord, "delta_chord"), _number(accuracy, "accuracy"),
        spin, position, _number(min_step, "min_step"),
        _optional(max_step, "max_step"), _count(max_steps, "max_steps"),
        _number(field_cache, "field_cache"), _number(edm, "edm"),
        _optional(charge, "charge"), _optional(mass, "mass"), bool(check),
        bool(hold_momentum), bool(backward), covariance,
        None if surfaces is None else list(surfaces))


class Comparison(list):
    """The table of compare(): one record (a dict) per stepper, with
    `reference`, what the end-point errors are measured against, and
    frame(), the table as a pandas DataFrame."""

    def __init__(self, records, reference):
        super().__init__(records)
        self.reference = reference

    def frame(self):
        try:
            import pandas
        except ImportError as error:
            raise ImportError(
                "Comparison.frame() needs pandas (Debian: python3-pandas); "
                "the records themselves are plain dicts") from error
        return pandas.DataFrame(list(self))


def compare(field, particle="mu-", momentum=1 * GeV, direction=(1, 0, 1),
            length=2 * m, delta_chord=0.25, accuracy=1e-5, spin=None, *,
            position=(0, 0, 0), min_step=0.01, max_step=None,
            max_steps=1000000, field_cache=0.0, edm=0.0, charge=None,
            mass=None, hold_momentum=True):
    """Tracks the particle with every stepper in turn and returns a
    Comparison: steps, trials, field evaluations, end-point error (mm,
    against the exact helix in a uniform magnetic field, else a track at
    accuracy 1e-10) and time per stepper; steppers that cannot integrate
    the particle's equation have status "not applicable: ...", their
    figures None."""
    reference, records = _core._compare(
        field, str(particle), _number(momentum, "momentum"), direction,
        _number(length, "length"), _number(delta_chord, "delta_chord"),
        _number(accuracy, "accuracy"), spin, position,
        _number(min_step, "min_step"), _optional(max_step, "max_step"),
        _count(max_steps, "max_steps"), _number(field_cache, "field_cache"),
        _number(edm, "edm"), _optional(charge, "charge"),
        _optional(mass, "mass"), bool(hold_momentum))
    return Comparison(records, reference)


class Hits:
    """The crossings of a batch, one row per crossing, particle after
    particle and each particle's in the order of its path: `particle` and
    `surface` (indices), `s` (mm), `t` (ns), `position` (mm) and
    `momentum` (MeV/c) as numpy arrays; frame() as a pandas DataFrame."""

    def __init__(self, arrays):
        self.particle = arrays["particle"]
        self.surface = arrays["surface"]
        self.s = arrays["s"]
        self.t = arrays["t"]
        self.position = arrays["position"]
        self.momentum = arrays["momentum"]

    def __len__(self):
        return len(self.s)

    def __repr__(self):
        return f"<nkfield.Hits: {len(self)} crossings>"

    def frame(self):
        return _frame({
            "particle": self.particle, "surface": self.surface, "s_mm": self.s,
            "t_ns": self.t, "x_mm": self.position[:, 0],
            "y_mm": self.position[:, 1], "z_mm": self.position[:, 2],
            "px_MeV": self.momentum[:, 0], "py_MeV": self.momentum[:, 1],
            "pz_MeV": self.momentum[:, 2]})


class Batch:
    """What track_many() returns: per particle (row i is particle i)
    `completed`, `failure` (why it stopped, "" if it did not), `steps`,
    `field_evaluations` (all of the particle's, those spent locating its
    crossings included), `hit_field_evaluations`, `hit_count`,
    `outside_lookups` (of a field map, outside its grid), and the end
    state `s` (mm), `t` (ns), `kinetic_energy` (MeV), `position` (mm,
    N x 3), `momentum` (MeV/c, N x 3); `hits`, the crossings (Hits);
    `threads`, how many tracked."""

    def __init__(self, arrays):
        self.completed = arrays["completed"]
        self.failure = arrays["failure"]
        self.steps = arrays["steps"]
        self.field_evaluations = arrays["field_evaluations"]
        self.hit_field_evaluations = arrays["hit_field_evaluations"]
        self.hit_count = arrays["hit_count"]
        self.outside_lookups = arrays["outside_lookups"]
        self.s = arrays["s"]
        self.t = arrays["t"]
        self.kinetic_energy = arrays["kinetic_energy"]
        self.position = arrays["position"]
        self.momentum = arrays["momentum"]
        self.hits = Hits(arrays["hits"])
        self.threads = arrays["threads"]

    def __len__(self):
        return len(self.s)

    def __repr__(self):
        done = int(self.completed.sum())
        return (f"<nkfield.Batch: {len(self)} particles, {done} completed, "
                f"{len(self.hits)} crossings, {self.threads} threads>")

    def frame(self):
        return _frame({
            "completed": self.completed, "steps": self.steps,
            "field_evaluations": self.field_evaluations, "s_mm": self.s,
            "x_mm": self.position[:, 0], "y_mm": self.position[:, 1],
            "z_mm": self.position[:, 2], "px_MeV": self.momentum[:, 0],
            "py_MeV": self.momentum[:, 1], "pz_MeV": self.momentum[:, 2],
            "ekin_MeV": self.kinetic_energy, "t_ns": self.t})


def _frame(columns):
    try:
        import pandas
    except ImportError as error:
        raise ImportError(
            "frame() needs pandas (Debian: python3-pandas); the arrays "
            "themselves are numpy arrays") from error
    return pandas.DataFrame(columns)


def track_many(field, particle="mu-", momentum=1 * GeV, direction=(1, 0, 1),
               length=2 * m, stepper="NkClassicalRK4", delta_chord=0.25,
               accuracy=1e-5, *, position=(0, 0, 0), surfaces=(),
               tolerance=NkCrossingLocator.kDefaultTolerance, threads=None,
               min_step=0.01, max_step=None, max_steps=1000000,
               hold_momentum=True, check=True):
    """Tracks N particles through `field` on several threads (the GIL
    released) and returns a Batch of numpy arrays.

    particle: one name of nkfield.particles or N of them; momentum: |p| in
    MeV/c, one number or N; direction and position: one 3-vector or an
    (N, 3) array; N is the length of whichever is given per particle.
    surfaces: NkCrossingSurface objects whose crossings are booked as
    hits, each located to `tolerance` (mm) on the step's curve.  threads:
    how many (default: every core).  Each particle is tracked with its own
    chain, as track() would track it, so the results do not depend on the
    thread count.  Particles that stop early raise FieldError (the Batch
    as .result) unless check is False; the rest are tracked regardless.
    """
    batch = Batch(_core._track_many(
        field, particle, momentum, direction, position,
        _number(length, "length"), str(stepper),
        _number(delta_chord, "delta_chord"), _number(accuracy, "accuracy"),
        _number(min_step, "min_step"), _optional(max_step, "max_step"),
        _count(max_steps, "max_steps"), list(surfaces),
        _number(tolerance, "tolerance"),
        None if threads is None else _count(threads, "threads"),
        bool(hold_momentum)))
    if check and not batch.completed.all():
        first = int((~batch.completed).argmax())
        stopped = int((~batch.completed).sum())
        error = FieldError(
            "nkfield.track_many", "TrackStopped",
            f"{stopped} of {len(batch)} particles stopped early; particle "
            f"{first}: {batch.failure[first]}")
        error.result = batch
        raise error
    return batch


# Batches over the workers of a Dask cluster (imports Dask only when used).
from . import cluster  # noqa: E402
