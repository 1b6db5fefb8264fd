"""track(covariance=C, surfaces=[...]) gives the Jacobian and covariance at
every crossing of the surfaces: at the curvilinear plane of a track's end
they are those track(covariance=C) gives at that end, and at a cylinder
the covariance is J C J^T of its Jacobian, the crossing on the surface."""
import numpy as np
import pytest

import nkfield as nk
from nkfield import units as u

START = np.diag([0.05 ** 2, 0.05 ** 2, 1e-6, 1e-6, 1e-12, 1e-4])
START[0, 2] = START[2, 0] = 0.5 * 0.05 * 1e-3


def solenoid():
    return nk.NkDELPHIMagField()


def common(**extra):
    arguments = dict(particle="pi+", momentum=800.0, direction=(1, 0.4, 0.5),
                     accuracy=1e-10, stepper="NkEmbeddedRK54",
                     covariance=START)
    arguments.update(extra)
    return arguments


@pytest.mark.parametrize("stepper", ["NkEmbeddedRK54", "NkNystromRK4"])
def test_end_plane_gives_the_end_covariance(stepper):
    field = solenoid()
    length = 500.0
    end = nk.track(field, length=length, **common(stepper=stepper))
    x = np.array([end.x[-1], end.y[-1], end.z[-1]])
    p = np.array([end.px[-1], end.py[-1], end.pz[-1]])
    plane = nk.NkSurfaceFrame.Plane(x, p / np.linalg.norm(p))
    r = nk.track(field, length=length + 100.0, surfaces=[plane],
                 **common(stepper=stepper))
    assert len(r.surfaces) == 1
    hit = r.surfaces[0]
    assert hit["surface"] == 0
    assert hit["s"] == pytest.approx(length, abs=1e-5)
    scale = np.maximum(np.abs(end.jacobian), 1e-3)
    np.testing.assert_array_less(np.abs(hit["jacobian"] - end.jacobian),
                                 1e-6 * scale)
    spread = np.sqrt(np.outer(np.diag(end.covariance), np.diag(end.covariance)))
    np.testing.assert_array_less(np.abs(hit["covariance"] - end.covariance),
                                 1e-6 * spread)


# Long chord-limited steps make the locator integrate curve points, which
# must leave the carried chain whole.
@pytest.mark.parametrize("delta_chord", [0.25, 50.0])
def test_cylinder_and_plane_in_the_order_of_the_path(delta_chord):
    field = solenoid()
    barrel = nk.NkSurfaceFrame.Cylinder(300.0, local_axis=(1, 0, 0))
    disc = nk.NkSurfaceFrame.Plane((0, 0, 100.0), (0, 0, 1))
    r = nk.track(field, length=1000.0, surfaces=[barrel, disc],
                 **common(delta_chord=delta_chord))
    hits = r.surfaces
    assert [h["surface"] for h in hits] == [1, 0]
    assert hits[0]["s"] < hits[1]["s"]
    for h, frame in zip(hits, [disc, barrel]):
        assert abs(frame.Distance(h["position"])) < 1e-6
        J, C = h["jacobian"], h["covariance"]
        assert J is not None and C is not None
        assert J.shape == (6, 6) and C.shape == (6, 6)
        np.testing.assert_array_equal(C, C.T)
        spread = np.sqrt(np.outer(np.diag(C), np.diag(C)))
        np.testing.assert_array_less(np.abs(C - J @ START @ J.T),
                                     1e-12 * spread + 1e-300)
        # The bound parameters are the crossing's own on its surface.
        q = 1.0
        np.testing.assert_allclose(
            h["bound"][:5], frame.ToBound(h["position"], h["momentum"], q)[:5],
            rtol=1e-12, atol=1e-12)
        # q/p is carried unchanged.
        assert J[4, 4] == pytest.approx(1.0, abs=1e-12)


def test_refused_without_a_covariance_or_with_another_object():
    field = solenoid()
    plane = nk.NkSurfaceFrame.Plane((0, 0, 100.0), (0, 0, 1))
    with pytest.raises(ValueError, match="covariance"):
        nk.track(field, length=100.0, surfaces=[plane])
    with pytest.raises(ValueError, match="NkSurfaceFrame"):
        nk.track(field, length=100.0, surfaces=[nk.NkCrossingSurface.Plane(
            (0, 0, 100.0), (0, 0, 1))], covariance=START)
    with pytest.raises(ValueError, match="normal"):
        nk.NkSurfaceFrame.Plane((0, 0, 0), (0, 0, 0))
