"""track() prints the figures `nktrack run` prints for the same particle,
line for line: one tracker, one particle table, one stepper catalogue."""
import os
import subprocess

import pytest

import nkfield as nk
from nkfield import units as u

# Lines that differ by nature: the timing, and the header naming the tool.
UNCOMPARED = ("wall time", "steps per second")

CASES = [
    ("uniform field", lambda: nk.NkUniformMagField((0, 0, 2 * u.tesla)),
     dict(particle="e+", momentum=50.0, direction=(0, 1, 1), length=1500.0,
          stepper="NkHelixSimpleRunge", accuracy=1e-6),
     ["--field", "uniform", "--bfield", "0,0,2", "--particle", "e+", "--momentum", "50",
      "--direction", "0,1,1", "--length", "1500", "--stepper", "NkHelixSimpleRunge",
      "--accuracy", "1e-6"]),
    ("solenoid with spin", lambda: nk.NkDELPHIMagField(),
     dict(particle="mu-", momentum=700.0, spin=(0, 0, 1), stepper="NkCashKarpRKF45",
          length=1600.0),
     ["--field", "solenoid", "--particle", "mu-", "--momentum", "700", "--spin", "0,0,1",
      "--stepper", "NkCashKarpRKF45", "--length", "1600"]),
    ("electric field", lambda: nk.NkUniformElectricField((0, 0, 1 * u.kilovolt / u.mm)),
     dict(particle="proton", momentum=300.0, direction=(1, 0, 3), length=800.0),
     ["--field", "electric", "--efield", "0,0,1", "--particle", "proton", "--momentum",
      "300", "--direction", "1,0,3", "--length", "800"]),
]


def figures(summary):
    lines = {}
    for line in summary.splitlines():
        label, colon, value = line.partition(":")
        if colon and not line.startswith(" ") and not label.startswith(("nk", *UNCOMPARED)):
            lines[label] = value.strip()
    return lines


@pytest.mark.parametrize("case, field, arguments, command", CASES,
                         ids=[c[0] for c in CASES])
def test_track_summary_has_the_figures_of_nktrack_run(case, field, arguments, command):
    program = os.environ.get("NK_NKTRACK")
    if not program:
        pytest.skip("NK_NKTRACK is not set (run through ctest)")
    printed = subprocess.run([program, "run", *command], capture_output=True, text=True,
                             check=True).stdout
    mine = figures(nk.track(field(), **arguments).summary)
    theirs = figures(printed)
    assert len(mine) >= 11
    assert mine == {k: v for k, v in theirs.items() if k in mine}
    assert set(mine) <= set(theirs)
