"""track() holds |p| after each step in a magnetic field unless told not
to, as nktrack does; in an electric field the energy changes either way."""
import math

import nkfield as nk
from nkfield import units as u


def end_momentum(r):
    return math.sqrt(r.px[-1] ** 2 + r.py[-1] ** 2 + r.pz[-1] ** 2)


def test_held_by_default_and_free_on_request():
    field = nk.NkUniformMagField((0, 0, 2 * u.tesla))
    common = dict(particle="mu-", momentum=1000.0, direction=(1, 0, 0),
                  length=25000.0, stepper="NkCashKarpRKF45", accuracy=1e-6)
    held = nk.track(field, **common)
    free = nk.track(field, hold_momentum=False, **common)
    held_drift = abs(end_momentum(held) / 1000.0 - 1.0)
    free_drift = abs(end_momentum(free) / 1000.0 - 1.0)
    assert held_drift < 1e-13
    assert free_drift > 100.0 * held_drift + 1e-12


def test_electric_field_tracks_are_the_same_either_way():
    field = nk.NkUniformElectricField((0, 0, 1 * u.kilovolt / u.mm))
    common = dict(particle="proton", momentum=300.0, direction=(1, 0, 3),
                  length=800.0)
    held = nk.track(field, **common)
    free = nk.track(field, hold_momentum=False, **common)
    assert list(held.pz) == list(free.pz)
    assert end_momentum(held) > 300.0 + 1.0
