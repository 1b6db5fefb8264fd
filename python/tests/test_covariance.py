"""track(covariance=C) carries the covariance of the curvilinear parameters
to the end of the track: checked against the circle's own Jacobian in a
uniform field, with the move onto the end's curvilinear plane."""
import math

import numpy as np
import pytest

import nkfield as nk
from nkfield import units as u

C_LIGHT = 299.792458  # mm/ns


def test_uniform_field_matches_the_circle():
    field = nk.NkUniformMagField((0, 0, 2 * u.tesla))
    start = np.diag([0.0, 0.0, 1e-6, 0.0, 1e-12, 1e-4])
    r = nk.track(field, particle="mu-", momentum=1000.0, direction=(1, 0, 0),
                 length=1000.0, accuracy=1e-12, covariance=start)
    J, C = r.jacobian, r.covariance
    assert J.shape == (6, 6) and C.shape == (6, 6)
    # Turning rate Omega = -c B q/p, theta = Omega s.
    s, p, m, q = 1000.0, 1000.0, 105.6583755, -1.0
    c_b = C_LIGHT * 2 * u.tesla
    omega = -c_b * q / p
    theta = omega * s
    energy = math.hypot(p, m)
    inv_speed = energy / (p * C_LIGHT)
    expected = {
        (2, 2): math.cos(theta),
        (2, 4): -c_b * math.sin(theta) / omega,
        (5, 2): -(1 - math.cos(theta)) / omega * inv_speed,
        (5, 4): s * m * m / (q * energy * C_LIGHT)
        + c_b * (s / omega - math.sin(theta) / omega ** 2) * inv_speed,
        (3, 3): 1.0, (4, 4): 1.0, (5, 5): 1.0,
        (3, 2): 0.0, (3, 4): 0.0, (4, 2): 0.0,
    }
    for (i, j), value in expected.items():
        assert J[i, j] == pytest.approx(value, rel=1e-8, abs=1e-12), (i, j)
    np.testing.assert_allclose(C, J @ start @ J.T, rtol=1e-12, atol=1e-30)


def test_without_covariance_there_is_none():
    field = nk.NkUniformMagField((0, 0, 2 * u.tesla))
    r = nk.track(field, length=100.0)
    assert r.jacobian is None and r.covariance is None


def test_refused_for_a_bad_array_or_a_stepper_without_stage_fields():
    field = nk.NkUniformMagField((0, 0, 2 * u.tesla))
    with pytest.raises(ValueError):
        nk.track(field, length=100.0, covariance=np.eye(5))
    with pytest.raises(Exception, match="carries no Jacobian"):
        nk.track(field, length=100.0, stepper="NkCashKarpRKF45",
                 covariance=np.eye(6))
