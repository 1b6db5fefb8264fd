"""Objects deleted in any order from Python never leave another pointing
at freed memory; a driver belongs to one chord finder; field managers
made from Python are Python's alone."""
import gc

import numpy as np
import pytest

import nkfield as nk
from nkfield import units as u


def advance(chord_finder, length=1000.0):
    track = nk.NkFieldTrack((0, 0, 0), 0, (1, 0, 1), 999.0, 105.66, -1)
    while track.GetCurveLength() < length:
        chord_finder.AdvanceChordLimited(track, length - track.GetCurveLength(), 1e-5)
    return track.GetPosition()


def chain_dropping_everything_but_the_chord_finder():
    field = nk.NkUniformMagField((0, 0, 1 * u.tesla))
    equation = nk.NkMag_UsualEqRhs(field)
    equation.SetChargeMomentumMass(-1, (999.0 ** 2 + 2 * 999.0 * 105.66) ** 0.5, 105.66)
    stepper = nk.NkClassicalRK4(equation)
    driver = nk.NkMagInt_Driver(0.01, stepper)
    return nk.NkChordFinder(driver)


def test_a_chord_finder_keeps_its_chain_alive():
    chord_finder = chain_dropping_everything_but_the_chord_finder()
    gc.collect()
    first = advance(chord_finder)
    # The driver, reached through the chord finder, is the one it owns.
    assert chord_finder.GetDriver().GetMinimumStep() == 0.01
    assert np.all(np.isfinite(first))


def test_a_driver_outliving_its_chord_finder_stays_usable():
    field = nk.NkUniformMagField((0, 0, 1 * u.tesla))
    equation = nk.NkMag_UsualEqRhs(field)
    equation.SetChargeMomentumMass(-1, 1000.0, 105.66)
    driver = nk.NkMagInt_Driver(0.01, nk.NkClassicalRK4(equation))
    chord_finder = nk.NkChordFinder(driver)
    del chord_finder, equation, field
    gc.collect()
    track = nk.NkFieldTrack((0, 0, 0), 0, (1, 0, 0), 900.0, 105.66, -1)
    assert driver.AccurateAdvance(track, 100.0, 1e-6)
    assert track.GetCurveLength() == pytest.approx(100.0)


def test_a_driver_belongs_to_one_chord_finder():
    equation = nk.NkMag_UsualEqRhs(nk.NkUniformMagField((0, 0, 1)))
    driver = nk.NkMagInt_Driver(0.01, nk.NkClassicalRK4(equation))
    nk.NkChordFinder(driver)
    with pytest.raises(ValueError, match="driver: belongs to a chord finder"):
        nk.NkChordFinderSaf(driver)


def test_objects_outlive_what_built_them_in_any_order():
    field = nk.NkDELPHIMagField()
    cache = nk.NkCachedMagneticField(field, 1.0)
    manager = nk.NkFieldManager.WithOwnChordFinder(cache)
    chord_finder = manager.GetChordFinder()
    del manager, cache, field
    gc.collect()
    assert np.all(np.isfinite(advance(chord_finder)))
    # A field returned by an equation is the caller's object itself.
    uniform = nk.NkUniformMagField((0, 0, 1))
    assert nk.NkMag_UsualEqRhs(uniform).GetField() is uniform


def test_field_managers_from_python_are_outside_the_registry():
    field = nk.NkUniformMagField((0, 0, 1 * u.tesla))
    chord_finder = nk.NkChordFinder(field)
    managers = [nk.NkFieldManager(field, chord_finder) for _ in range(3)]
    managers.append(nk.NkFieldManager())  # None for both is the C++ default
    assert managers[0].GetChordFinder() is chord_finder
    assert managers[3].GetChordFinder() is None
    del managers
    gc.collect()
    assert np.all(np.isfinite(advance(chord_finder)))


def test_a_python_field_drives_the_library():
    class Solenoid(nk.NkMagneticField):
        def GetFieldValue(self, point, time):
            return (0.0, 0.0, 1 * u.tesla)

    python_made = nk.track(Solenoid(), momentum=500)
    reference = nk.track(nk.NkUniformMagField((0, 0, 1 * u.tesla)), momentum=500,
                         stepper="NkClassicalRK4")
    assert python_made.steps == reference.steps
    assert np.array_equal(python_made.position, reference.position)

    class Broken(nk.NkMagneticField):
        def GetFieldValue(self, point, time):
            return (0.0, 1.0)

    with pytest.raises(ValueError, match="3 numbers"):
        nk.track(Broken(), momentum=500)
