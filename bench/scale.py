#!/usr/bin/env python3
"""Tracking beyond one process: `nktrack gun` on 1, 2 and 4 MPI ranks of
one thread each, and nkfield.cluster.track_many on a Dask LocalCluster of
1, 2 and 4 worker processes of one thread each, in particles per second,
against one process on one thread; and what one Dask batch costs beyond
its tracking.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/scale.py <build>

Each figure is the best of ROUNDS runs (the machine may be shared).
Prints the tables of BENCHMARKS.md's "Beyond one machine" section.
"""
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
GUN = ["gun", "--field", "uniform", "--bfield", "0,0,1.5", "--particle", "mu-,e+",
       "-p", "200MeV", "--momentum-max", "2GeV", "--spread", "60", "-l", "4m",
       "-t", "1"]
LENGTH = 4 * u.m
# The cost of a batch: many small batches of this size against one call.
SMALL_BATCH = 10
SMALL_BATCH_PARTICLES = 2000


def uniform():
    return nk.NkUniformMagField((0, 0, 1.5 * u.tesla))


def particles(count, seed=1):
    rng = np.random.default_rng(seed)
    axis = np.array([1.0, 0.0, 1.0]) / math.sqrt(2.0)
    across = np.array([0.0, 1.0, 0.0])
    third = np.cross(axis, across)
    cosine = 1.0 - (1.0 - math.cos(math.radians(60))) * rng.uniform(size=count)
    sine = np.sqrt(1.0 - cosine ** 2)
    azimuth = rng.uniform(0, 2 * math.pi, count)
    directions = (cosine[:, None] * axis + (sine * np.cos(azimuth))[:, None] * across
                  + (sine * np.sin(azimuth))[:, None] * third)
    return dict(particle=list(rng.choice(["mu-", "e+"], count)),
                momentum=rng.uniform(200, 2000, count), direction=directions,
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
    program = os.path.join(build, "tools", "nktrack")
    cores = os.cpu_count()
    print(f"{cores} cores; load average at the start {os.getloadavg()[0]:.1f}\n")

    with tempfile.TemporaryDirectory() as folder:
        plain = gun_rate(program, 0, folder)
        print(f"nktrack gun, {GUN_PARTICLES} particles, one thread per rank\n")
        print("| Layout | particles/s | speed-up | efficiency |")
        print("|---|---:|---:|---:|")
        print(f"| 1 process, no MPI | {plain:.0f} | 1.00 | |")
        for ranks in LAYOUTS:
            rate = gun_rate(program, ranks, folder)
            print(f"| {ranks} rank{'s' if ranks > 1 else ''} | {rate:.0f} | "
                  f"{rate / plain:.2f} | {rate / plain / ranks:.2f} |")

        work = particles(DASK_PARTICLES)
        local = best_seconds(lambda: nk.track_many(uniform(), threads=1, **work))
        print(f"\nnkfield.cluster.track_many, {DASK_PARTICLES} particles, "
              "workers of one thread, default batches\n")
        print("| Layout | batches | particles/s | speed-up | efficiency |")
        print("|---|---:|---:|---:|---:|")
        print(f"| nkfield.track_many, 1 thread | 1 | {DASK_PARTICLES / local:.0f} | 1.00 | |")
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
                rate = DASK_PARTICLES / seconds
                print(f"| {workers} worker{'s' if workers > 1 else ''} | {batches} | "
                      f"{rate:.0f} | {local / seconds:.2f} | "
                      f"{local / seconds / workers:.2f} |")
                if workers == max(LAYOUTS):
                    one = particles(1, seed=4)
                    per_call = best_seconds(
                        lambda: nk.cluster.track_many(client, uniform, **one))
                if workers == 1:
                    alone = best_seconds(lambda: nk.track_many(uniform(), threads=1, **small))
                    many = best_seconds(lambda: nk.cluster.track_many(
                        client, uniform, batch_size=SMALL_BATCH, **small))
                    count = SMALL_BATCH_PARTICLES // SMALL_BATCH
                    per_batch = (many - alone) / count
                    per_particle = alone / SMALL_BATCH_PARTICLES
        print(f"\nCost of one batch on one worker beyond its tracking: "
              f"{per_batch * 1e3:.2f} ms ({count} batches of {SMALL_BATCH} particles "
              f"against one local call); one particle here costs "
              f"{per_particle * 1e6:.0f} us to track, so a batch costs as much as "
              f"{per_batch / per_particle:.0f} particles.")
        print(f"A call of one particle on {max(LAYOUTS)} workers (the setup sent to each, "
              f"one batch, the gathering): {per_call * 1e3:.1f} ms.")


if __name__ == "__main__":
    main()
