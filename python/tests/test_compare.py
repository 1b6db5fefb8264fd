"""The stepper comparison: every stepper of the catalogue, the accuracy
delivered, the steppers that do not apply, the table with and without
pandas."""
import builtins
import math

import pytest

import nkfield as nk
from nkfield import units as u


def test_every_stepper_reaches_the_helix_within_the_accuracy_asked():
    length = 2 * u.m
    table = nk.compare(nk.NkUniformMagField((0, 0, 2 * u.tesla)), length=length,
                       accuracy=1e-6)
    assert table.reference == "the exact helix"
    assert [r["stepper"] for r in table] == nk.stepper_names
    for record in table:
        assert record["status"] == "ok", record
        # Relative accuracy per step, summed over the length at most.
        assert record["end_error"] < 1e-6 * length, record
        assert record["field_evaluations"] >= record["steps"] > 0


def test_steppers_for_the_lorentz_force_do_not_apply_in_an_electric_field():
    table = nk.compare(nk.NkUniformElectricField((0, 0, 1 * u.kilovolt / u.mm)),
                       particle="proton", momentum=300, length=0.5 * u.m)
    assert table.reference.startswith("a reference track (NkCashKarpRKF45")
    status = {r["stepper"]: r["status"] for r in table}
    assert status["NkClassicalRK4"] == "ok"
    assert status["NkExactHelixStepper"].startswith("not applicable: ")
    skipped = next(r for r in table if r["stepper"] == "NkHelixHeum")
    assert skipped["end_error"] is None and skipped["steps"] is None
    # The higher order meets the tight reference closer than Euler's first.
    error = {r["stepper"]: r["end_error"] for r in table if r["status"] == "ok"}
    assert error["NkClassicalRK4"] < error["NkExplicitEuler"]


def test_the_table_as_a_data_frame():
    pandas = pytest.importorskip("pandas")
    table = nk.compare(nk.NkUniformMagField((0, 0, 1 * u.tesla)), length=0.5 * u.m)
    frame = table.frame()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame["stepper"]) == nk.stepper_names
    assert not frame["end_error"].isna().any()


def test_the_table_without_pandas(monkeypatch):
    real_import = builtins.__import__

    def no_pandas(name, *args, **kwargs):
        if name == "pandas" or name.startswith("pandas."):
            raise ImportError("no pandas here")
        return real_import(name, *args, **kwargs)

    monkeypatch.setattr(builtins, "__import__", no_pandas)
    table = nk.compare(nk.NkUniformMagField((0, 0, 1 * u.tesla)), length=0.5 * u.m)
    assert all(math.isfinite(r["end_error"]) for r in table)
    with pytest.raises(ImportError, match="python3-pandas"):
        table.frame()
