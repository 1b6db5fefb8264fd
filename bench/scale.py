#!/usr/bin/env python3
"""Tracking beyond one process: `nktrack gun` on 1, 2 and 4 MPI ranks of
one thread each, and nkfield.cluster.track_many on a Dask LocalCluster of
1, 2 and 4 worker processes of one thread each, in particles per second,
against one process on one thread; and what one Dask batch costs beyond
its tracking.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/scale.py <build> [OUT]

Each figure is the best of ROUNDS runs (the machine may be shared).  Writes
the measurements and the settings they were taken with as JSON to OUT (or
to stdout); `bench/report --only scale` runs it and writes BENCHMARKS.md's
"Beyond one machine" section from them.
"""
import datetime
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

import nkfield as nk
from nkfield import units as u

ROUNDS = 5
LAYOUTS = (1, 2, 4)
GUN_PARTICLES = 100000
DASK_PARTICLES = 200000
# The same workload on both sides: mu- and e+ of 0.2-2 GeV/c, 4 m through
# a uniform 1.5 T field, directions within 60 degrees of (1, 0, 1).
BFIELD_TESLA = 1.5
SPREAD_DEG = 60
MOMENTUM_MEV = (200, 2000)
LENGTH_M = 4
PARTICLES = ("mu-", "e+")
GUN = ["gun", "--field", "uniform", "--bfield", "0,0,%g" % BFIELD_TESLA,
       "--particle", ",".join(PARTICLES), "-p", "%gMeV" % MOMENTUM_MEV[0],
       "--momentum-max", "%gMeV" % MOMENTUM_MEV[1], "--spread", str(SPREAD_DEG),
       "-l", "%gm" % LENGTH_M, "-t", "1"]
LENGTH = LENGTH_M * u.m
# The cost of a batch: many small batches of this size against one call.
SMALL_BATCH = 10
SMALL_BATCH_PARTICLES = 2000


def uniform():
    return nk.NkUniformMagField((0, 0, BFIELD_TESLA * u.tesla))


def particles(count, seed=1):
    rng = np.random.default_rng(seed)
    axis = np.array([1.0, 0.0, 1.0]) / math.sqrt(2.0)
    across = np.array([0.0, 1.0, 0.0])
    third = np.cross(axis, across)
    cosine = 1.0 - (1.0 - math.cos(math.radians(SPREAD_DEG))) * rng.uniform(size=count)
    sine = np.sqrt(1.0 - cosine ** 2)
    azimuth = rng.uniform(0, 2 * math.pi, count)
    directions = (cosine[:, None] * axis + (sine * np.cos(azimuth))[:, None] * across
                  + (sine * np.sin(azimuth))[:, None] * third)
    return dict(particle=list(rng.choice(list(PARTICLES), count)),
                momentum=rng.uniform(*MOMENTUM_MEV, count), direction=directions,
                length=LENGTH)


def gun_rate(program, ranks, folder):
    command = [program, *GUN, "-n", str(GUN_PARTICLES), "--csv",
               os.path.join(folder, "gun.csv")]
    if ranks > 0:
        command = ["mpirun", "--allow-run-as-root", "--oversubscribe", "-n",
                   str(ranks), *command]
    best = 0.0
    for _ in range(ROUNDS):
        out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
        best = max(best, float(re.search(r"particles per second:\s+(\S+)", out).group(1)))
    return best


def best_seconds(call):
    best = math.inf
    for _ in range(ROUNDS):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    from distributed import Client, LocalCluster
    build = sys.argv[1] if len(sys.argv) > 1 else "build/dev"
    out = sys.argv[2] if len(sys.argv) > 2 else None
    program = os.path.join(build, "tools", "nktrack")
    result = {
        "date": datetime.datetime.now().isoformat(timespec="seconds"),
        "cores": os.cpu_count(), "load_before": os.getloadavg()[0],
        "rounds": ROUNDS, "gun_particles": GUN_PARTICLES,
        "dask_particles": DASK_PARTICLES, "gun_command": GUN,
        "bfield_tesla": BFIELD_TESLA, "length_m": LENGTH_M,
        "spread_deg": SPREAD_DEG, "momentum_mev": list(MOMENTUM_MEV),
        "particles": list(PARTICLES),
        "small_batch": SMALL_BATCH,
        "small_batch_particles": SMALL_BATCH_PARTICLES,
        "gun": [], "dask": []}

    with tempfile.TemporaryDirectory() as folder:
        result["gun_plain"] = gun_rate(program, 0, folder)
        for ranks in LAYOUTS:
            result["gun"].append({"ranks": ranks,
                                  "rate": gun_rate(program, ranks, folder)})

        work = particles(DASK_PARTICLES)
        local = best_seconds(lambda: nk.track_many(uniform(), threads=1, **work))
        result["dask_local_rate"] = DASK_PARTICLES / local
        small = particles(SMALL_BATCH_PARTICLES, seed=2)
        for workers in LAYOUTS:
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=None, local_directory=folder,
                              silence_logs=50) as cluster, Client(cluster) as client:
                # The field built on every worker before the timing.
                nk.cluster.track_many(client, uniform, **particles(50, seed=3))
                pending = nk.cluster.submit_many(client, uniform, **work)
                batches = len(pending.futures)
                pending.result()
                seconds = best_seconds(
                    lambda: nk.cluster.track_many(client, uniform, **work))
                result["dask"].append({"workers": workers, "batches": batches,
                                       "rate": DASK_PARTICLES / seconds})
                if workers == max(LAYOUTS):
                    one = particles(1, seed=4)
                    result["one_particle_call_s"] = best_seconds(
                        lambda: nk.cluster.track_many(client, uniform, **one))
                if workers == 1:
                    alone = best_seconds(lambda: nk.track_many(uniform(), threads=1, **small))
                    many = best_seconds(lambda: nk.cluster.track_many(
                        client, uniform, batch_size=SMALL_BATCH, **small))
                    count = SMALL_BATCH_PARTICLES // SMALL_BATCH
                    result["per_batch_s"] = (many - alone) / count
                    result["per_particle_s"] = alone / SMALL_BATCH_PARTICLES
    result["load_after"] = os.getloadavg()[0]
    text = json.dumps(result, indent=1)
    if out:
        with open(out, "w") as f:
            f.write(text + "\n")
    else:
        print(text)


if __name__ == "__main__":
    main()
