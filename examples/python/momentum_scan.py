"""A momentum scan through the detector solenoid, and the stepper
work-precision plot, drawn with matplotlib into PNG files.

    PYTHONPATH=<build>/python /usr/bin/python3 examples/python/momentum_scan.py [output-dir]

Writes solenoid_scan.png (the trajectories of muons from 200 MeV/c to
2 GeV/c, seen along the axis and from the side) and work_precision.png
(end-point error against field evaluations for every stepper, over a range
of accuracies, in a uniform 2 T field where the exact helix is known).
"""
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import nkfield as nk  # noqa: E402
from nkfield import units as u  # noqa: E402

MOMENTA = [200, 300, 500, 800, 1200, 2000]  # MeV/c
# 1.3 m of path at this direction reach r <= 1.17 m and z <= 0.58 m: inside
# the region where the solenoid's fit describes the magnet.
LENGTH = 1.3 * u.m
# Each stepper its own marker and line style, so that steppers whose points
# nearly coincide (the mixed helix stepper takes classical RK4 steps here)
# stay visible; the later one is drawn larger and hollow and says so.
MARKERS = ["o", "s", "^", "v", "D", "P", "X", "*", "<", ">"]
LINE_STYLES = ["-", "--", "-.", ":"]
ACCURACIES = [1e-3, 1e-4, 1e-5, 1e-6, 1e-7]
WORK_PRECISION_STEPPERS = ["NkClassicalRK4", "NkCashKarpRKF45", "NkEmbeddedRK54",
                           "NkEmbeddedNystrom43", "NkSimpleHeum", "NkSimpleRunge",
                           "NkNystromRK4", "NkRKG3_Stepper", "NkHelixSimpleRunge",
                           "NkHelixMixedStepper"]


def scan(out):
    field = nk.NkDELPHIMagField()
    fig, (across, along) = plt.subplots(1, 2, figsize=(11, 5))
    for p in MOMENTA:
        r = nk.track(field, particle="mu-", momentum=p, direction=(1, 0, 0.5),
                     length=LENGTH)
        label = f"{p} MeV/c"
        across.plot(r.x / u.m, r.y / u.m, label=label)
        along.plot(r.z / u.m, np.hypot(r.x, r.y) / u.m, label=label)
    across.set(xlabel="x [m]", ylabel="y [m]", title="Across the axis", aspect="equal")
    along.set(xlabel="z [m]", ylabel="r [m]", title="Along the axis")
    along.legend(title="mu-")
    fig.suptitle("Muons through the detector solenoid (NkDELPHIMagField)")
    fig.tight_layout()
    fig.savefig(out / "solenoid_scan.png", dpi=100)
    plt.close(fig)


def close(p, q):
    """Two (cost, error) points that would overlap on the plot."""
    return abs(p[0] / q[0] - 1) < 0.1 and abs(p[1] / q[1] - 1) < 0.1


def work_precision(out):
    field = nk.NkUniformMagField((0, 0, 2 * u.tesla))
    fig, ax = plt.subplots(figsize=(10, 7))
    drawn = {}
    steppers = [s for s in WORK_PRECISION_STEPPERS if s in nk.stepper_names]
    for k, stepper in enumerate(steppers):
        cost, error = [], []
        for accuracy in ACCURACIES:
            r = nk.track(field, particle="mu-", momentum=1 * u.GeV,
                         direction=(1, 0, 0), length=5 * u.m, stepper=stepper,
                         delta_chord=10 * u.mm, accuracy=accuracy)
            cost.append(r.field_evaluations)
            error.append(max(r.helix_end_distance, 1e-12))
        points = list(zip(cost, error))
        twin = next((name for name, seen in drawn.items()
                     if any(close(p, q) for p in points for q in seen)), None)
        drawn[stepper] = points
        label = stepper if twin is None else f"{stepper} (hollow: near {twin})"
        distinct = len(set(points))
        if distinct < len(points):
            # The delta chord, not the accuracy, sets the steps there.
            label += f", {distinct} distinct of {len(points)}"
        ax.loglog(cost, error, marker=MARKERS[k % len(MARKERS)],
                  linestyle=LINE_STYLES[k % len(LINE_STYLES)],
                  markersize=6 if twin is None else 11,
                  markerfacecolor=None if twin is None else "none", label=label)
    ax.set(xlabel="field evaluations", ylabel="end-point error [mm]",
           title="1 GeV/c mu- in 2 T, 5 m, delta chord 10 mm: accuracy 1e-3 to 1e-7")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.12), ncol=2)
    fig.tight_layout()
    fig.savefig(out / "work_precision.png", dpi=100)
    plt.close(fig)


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    scan(out)
    work_precision(out)
    for name in ("solenoid_scan.png", "work_precision.png"):
        print(f"{name} written to {(out / name).resolve()}")


if __name__ == "__main__":
    main()
