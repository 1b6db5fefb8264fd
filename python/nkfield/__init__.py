"""nkfield: libNkmagneticfield from Python.

The library's classes keep their C++ names (NkUniformMagField,
NkMag_UsualEqRhs, NkClassicalRK4, NkMagInt_Driver, NkChordFinder,
NkFieldManager, NkFieldTrack, ...); positions, momenta and fields go in as
sequences of three numbers or numpy arrays and come out as numpy arrays, in
the library's units (mm, ns, MeV; tesla = 0.001): see nkfield.units.

track() follows one particle with a stepper of the catalogue and returns
per-step arrays and the figures `nktrack run` prints; compare() tracks it
with every stepper and returns the table of `nktrack compare`.
"""

from . import _core
from ._core import *  # noqa: F401,F403  the library's classes
from ._core import FieldError, FieldWarning, units

GeV = units.GeV
m = units.m

__all__ = [name for name in dir(_core) if not name.startswith("_")] + [
    "track", "compare", "Comparison"]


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
          backward=False, covariance=None):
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
    not held, and the stepper must carry a Jacobian).  The GIL is released
    while the particle moves.
    """
    return _core._track(
        field, str(particle), _number(momentum, "momentum"), direction,
        _number(length, "length"), str(stepper),
        _number(delta_chord, "delta_chord"), _number(accuracy, "accuracy"),
        spin, position, _number(min_step, "min_step"),
        _optional(max_step, "max_step"), _count(max_steps, "max_steps"),
        _number(field_cache, "field_cache"), _number(edm, "edm"),
        _optional(charge, "charge"), _optional(mass, "mass"), bool(check),
        bool(hold_momentum), bool(backward), covariance)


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
