"""Every error path: bad arguments raise ValueError naming the argument
(and the valid choices), fatal reports raise FieldError, warnings reach
Python's warnings module."""
import math
import warnings

import numpy as np
import pytest

import nkfield as nk
from nkfield import units as u

UNIFORM = nk.NkUniformMagField((0, 0, 1 * u.tesla))
ELECTRIC = nk.NkUniformElectricField((0, 0, 1 * u.kilovolt / u.mm))

BAD_TRACK_ARGUMENTS = [
    # (case, arguments, words the message must contain)
    ("unknown particle", dict(particle="muon"), ["particle", "mu-", "proton"]),
    ("unknown stepper", dict(stepper="RK4"), ["stepper", "NkClassicalRK4", "NkHelixHeum"]),
    ("two-component direction", dict(direction=(1, 0)), ["direction", "three"]),
    ("column direction", dict(direction=np.ones((3, 1))), ["direction", "shape"]),
    ("zero direction", dict(direction=(0, 0, 0)), ["direction", "zero"]),
    ("NaN momentum", dict(momentum=math.nan), ["momentum", "finite"]),
    ("negative momentum", dict(momentum=-5), ["momentum"]),
    ("text momentum", dict(momentum="fast"), ["momentum", "number"]),
    ("infinite position", dict(position=(0, math.inf, 0)), ["position", "finite"]),
    ("text in position", dict(position=(0, "a", 0)), ["position", "component 1"]),
    ("NaN length", dict(length=math.nan), ["length", "finite"]),
    ("accuracy too loose", dict(accuracy=0.5), ["accuracy"]),
    ("zero delta chord", dict(delta_chord=0), ["delta_chord"]),
    ("fractional step budget", dict(max_steps=2.5), ["max_steps"]),
    ("spin of a pion", dict(particle="pi+", spin=(0, 0, 1)), ["spin", "pi+"]),
    ("zero spin", dict(spin=(0, 0, 0)), ["spin", "zero"]),
    ("edm without spin", dict(edm=1e-3), ["edm", "spin"]),
    ("cache of an electric field", dict(field=ELECTRIC, field_cache=1), ["field_cache"]),
    ("magnetic stepper in an electric field", dict(field=ELECTRIC, stepper="NkHelixHeum"),
     ["stepper", "NkHelixHeum", "NkEqMagElectricField"]),
    ("None field", dict(field=None), ["field", "None"]),
    ("equation given as field", dict(field="uniform"), ["field", "str"]),
]


@pytest.mark.parametrize("case, arguments, words", BAD_TRACK_ARGUMENTS,
                         ids=[c[0] for c in BAD_TRACK_ARGUMENTS])
def test_track_refuses_bad_arguments(case, arguments, words):
    arguments = dict(arguments)
    field = arguments.pop("field", UNIFORM)
    with pytest.raises(ValueError) as error:
        nk.track(field, **arguments)
    for word in words:
        assert word in str(error.value), case


BAD_CONSTRUCTIONS = [
    ("equation without field", lambda: nk.NkMag_UsualEqRhs(None), ["field", "None"]),
    ("electric field to a magnetic equation",
     lambda: nk.NkMag_UsualEqRhs(ELECTRIC), ["field", "magnetic", "NkUniformElectricField"]),
    ("stepper without equation", lambda: nk.NkClassicalRK4(None), ["equation", "None"]),
    ("general equation to a helix stepper",
     lambda: nk.NkHelixHeum(nk.NkEqMagElectricField(ELECTRIC)), ["equation", "NkMag_EqRhs"]),
    ("driver without stepper", lambda: nk.NkMagInt_Driver(0.01, None), ["stepper", "None"]),
    ("chord finder without driver", lambda: nk.NkChordFinder(None), ["driver", "None"]),
    ("field with NaN", lambda: nk.NkUniformMagField((0, math.nan, 0)), ["field", "finite"]),
    ("cache of a None field", lambda: nk.NkCachedMagneticField(None, 1.0), ["field", "None"]),
    ("field value at a short point", lambda: UNIFORM.GetFieldValue((1, 2)), ["point"]),
]


@pytest.mark.parametrize("case, build, words", BAD_CONSTRUCTIONS,
                         ids=[c[0] for c in BAD_CONSTRUCTIONS])
def test_objects_refuse_bad_arguments(case, build, words):
    with pytest.raises(ValueError) as error:
        build()
    for word in words:
        assert word in str(error.value), case


def test_a_fatal_report_is_a_field_error():
    with pytest.raises(nk.FieldError) as error:
        nk.NkUniformMagField(-1.0, 0.0, 0.0)
    assert error.value.origin == "NkUniformMagField::NkUniformMagField()"
    assert error.value.code == "GeomField0002"
    assert "Invalid parameters" in error.value.message
    equation = nk.NkMag_UsualEqRhs(UNIFORM)
    with pytest.raises(nk.FieldError) as error:
        nk.NkMagInt_Driver(0.01, nk.NkClassicalRK4(equation), number_of_components=13)
    assert error.value.code == "GeomField0002"


def test_a_track_that_stops_is_a_field_error_with_its_partial_result():
    with pytest.raises(nk.FieldError) as error:
        nk.track(nk.NkDELPHIMagField(), length=5 * u.m, max_steps=3)
    assert error.value.origin == "nkfield.track"
    assert error.value.code == "TrackStopped"
    assert "stopped after 3 steps" in error.value.message
    partial = error.value.result
    assert partial.steps == 3 and not partial.completed and len(partial.s) == 4
    unchecked = nk.track(nk.NkDELPHIMagField(), length=5 * u.m, max_steps=3, check=False)
    assert not unchecked.completed and "stopped" in unchecked.summary


def _driver_and_track():
    equation = nk.NkMag_UsualEqRhs(UNIFORM)
    equation.SetChargeMomentumMass(-1, 100, 0.511)
    driver = nk.NkMagInt_Driver(0.01, nk.NkClassicalRK4(equation))
    track = nk.NkFieldTrack((0, 0, 0), 0, (1, 0, 0), 99.5, 0.511, -1)
    return driver, track


def test_warnings_and_event_aborts_reach_the_warnings_module():
    driver, track = _driver_and_track()
    with pytest.warns(nk.FieldWarning, match="GeomField1001"):
        assert driver.AccurateAdvance(track, 0.0, 1e-5)
    with pytest.warns(nk.FieldWarning, match="GeomField0003"):
        assert not driver.AccurateAdvance(track, -1.0, 1e-5)
    assert np.array_equal(track.GetPosition(), (0, 0, 0))


def test_a_warning_filter_set_to_error_raises_it():
    driver, track = _driver_and_track()
    with warnings.catch_warnings():
        warnings.simplefilter("error", nk.FieldWarning)
        with pytest.raises(nk.FieldWarning):
            driver.AccurateAdvance(track, 0.0, 1e-5)


def test_backward_tracking_is_refused_where_it_cannot_retrace():
    with pytest.raises(ValueError, match="backward: only a charged particle"):
        nk.track(ELECTRIC, particle="proton", backward=True)
    with pytest.raises(ValueError, match="backward"):
        nk.track(UNIFORM, spin=(0, 0, 1), backward=True)


def _documented(objects):
    for owner in objects:
        for name, member in vars(owner).items():
            if name.startswith("__") and name != "__init__":
                continue
            yield f"{owner.__name__}.{name}", getattr(member, "__doc__", None) or ""


def test_every_argument_of_the_low_level_api_has_a_keyword_name():
    classes = [v for v in vars(nk._core).values() if isinstance(v, type)]
    functions = [(k, v.__doc__ or "") for k, v in vars(nk._core).items()
                 if callable(v) and not isinstance(v, type)]
    unnamed = [name for name, doc in list(_documented(classes)) + functions
               if "arg0" in doc]
    assert unnamed == []
    field = nk.NkUniformMagField(field=(0, 0, 1 * u.tesla))
    field.SetFieldValue(field=(0, 0, 2 * u.tesla))
    spin_equation = nk.NkMag_SpinEqRhs(field=field)
    spin_equation.SetAnomaly(anomaly=0.001)
    assert spin_equation.GetAnomaly() == 0.001


def test_particles_are_a_mapping_by_name():
    muon = nk.particles["mu-"]
    assert muon["charge"] == -1 and muon["name"] == "mu-"
    assert "proton" in nk.particles and len(nk.particles) == len(list(nk.particles))
    with pytest.raises(TypeError):
        nk.particles["mu-"] = muon


def test_messages_name_the_python_arguments_not_nktrack_flags():
    with pytest.raises(nk.FieldError) as error:
        nk.track(UNIFORM, length=5 * u.m, max_steps=3)
    assert "raise max_steps or delta_chord" in error.value.message
    assert "--" not in error.value.message
