"""A gun of muons through the detector solenoid, their crossings of ten
cylindrical layers booked into numpy arrays, and a picture of the hits.

    PYTHONPATH=<build>/python /usr/bin/python3 examples/python/layer_hits.py [output-dir]

Writes layer_hits.png: the hits seen along the axis (x-y) and from the side
(z-r), coloured by layer, and the spread of each layer's hits in z.  The
tracks stay inside the region where the solenoid's fit describes the magnet
(r <= 1.2 m, |z| <= 1.3 m): 1.15 m of path from the origin reaches neither
bound.
"""
import pathlib
import sys
import time

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import nkfield as nk  # noqa: E402
from nkfield import units as u  # noqa: E402

PARTICLES = 500
RADII = np.arange(100.0, 1000.0 + 1, 100.0)  # mm, ten layers
LENGTH = 1.15 * u.m


def draw_gun(count, seed=2024):
    """Momenta 0.3-3 GeV/c, azimuths all round, dz/dr within 0.5."""
    rng = np.random.default_rng(seed)
    phi = rng.uniform(0.0, 2 * np.pi, count)
    directions = np.column_stack([np.cos(phi), np.sin(phi), rng.uniform(-0.5, 0.5, count)])
    return rng.uniform(300.0, 3000.0, count), directions


def main():
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    momenta, directions = draw_gun(PARTICLES)
    layers = [nk.NkCrossingSurface.Cylinder(radius) for radius in RADII]
    started = time.perf_counter()
    batch = nk.track_many(nk.NkDELPHIMagField(), particle="mu-", momentum=momenta,
                          direction=directions, length=LENGTH, surfaces=layers,
                          tolerance=1e-7 * u.mm)
    seconds = time.perf_counter() - started
    hits = batch.hits
    r = np.hypot(hits.position[:, 0], hits.position[:, 1])
    print(f"{len(batch)} muons on {batch.threads} threads in {seconds:.3f} s: "
          f"{len(hits)} hits, {len(hits) / len(batch):.2f} per muon, "
          f"largest |r - R| {np.abs(r - RADII[hits.surface]).max():.1e} mm, "
          f"{batch.hit_field_evaluations.sum() / max(len(hits), 1):.1f} field "
          f"evaluations per hit")

    fig, (across, along, spread) = plt.subplots(1, 3, figsize=(15, 5))
    colours = plt.cm.viridis(np.linspace(0, 1, len(RADII)))
    for layer, radius in enumerate(RADII):
        on = hits.surface == layer
        across.scatter(hits.position[on, 0] / u.m, hits.position[on, 1] / u.m, s=2,
                       color=colours[layer])
        along.scatter(hits.position[on, 2] / u.m, r[on] / u.m, s=2, color=colours[layer],
                      label=f"{radius / u.m:.1f} m")
        spread.boxplot(hits.position[on, 2] / u.m, positions=[radius / u.m], widths=0.05,
                       manage_ticks=False)
    across.set(xlabel="x [m]", ylabel="y [m]", title="Hits along the axis", aspect="equal")
    along.set(xlabel="z [m]", ylabel="r [m]", title="Hits from the side")
    along.legend(title="layer", fontsize="small", markerscale=4, loc="lower right")
    spread.set(xlabel="layer radius [m]", ylabel="z of the hits [m]",
               title="z of each layer's hits", xlim=(0, 1.2))
    fig.suptitle(f"{len(batch)} muons, 0.3-3 GeV/c, through the solenoid "
                 f"(NkDELPHIMagField): {len(hits)} hits on {len(RADII)} layers")
    fig.tight_layout()
    fig.savefig(out / "layer_hits.png", dpi=100)
    plt.close(fig)
    print(f"layer_hits.png written to {(out / 'layer_hits.png').resolve()}")


if __name__ == "__main__":
    main()
