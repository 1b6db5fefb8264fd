#!/usr/bin/env python3
"""Cost of tracking from Python: nkfield.track() against the same track
through the same tracker from C++ (the Python/Cxx/ benchmarks of nk_bench),
and a step loop written in Python over the bound chord finder.

    PYTHONPATH=<build>/python /usr/bin/python3 bench/python_tracking.py <build>

Both sides run in turn, ROUNDS times, in this one run; each figure is the
best round, in CPU time of the tracking thread (the machine may be shared:
CPU time is what other processes disturb least).  Prints JSON.
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import time
import timeit

import nkfield as nk
from nkfield import units as u

ROUNDS = 5
SECONDS_PER_TIMING = 0.3
# Named and set as in NkPythonPeerBench.cc.
CASES = {
    "solenoid_mu_1GeV_2m": dict(field=lambda: nk.NkDELPHIMagField(), particle="mu-",
                                momentum=1000.0, degrees=45.0, length=2000.0),
    "uniform4T_e_100MeV_80deg_20m": dict(
        field=lambda: nk.NkUniformMagField((0, 0, 4 * u.tesla)), particle="e-",
        momentum=100.0, degrees=80.0, length=20000.0),
}


def direction(case):
    a = math.radians(case["degrees"])
    return (math.sin(a), 0.0, math.cos(a))


def per_call(function):
    """CPU seconds per call, the mean over about SECONDS_PER_TIMING seconds."""
    number, elapsed = 1, 0.0
    while True:
        elapsed = timeit.timeit(function, number=number, timer=time.thread_time)
        if elapsed >= SECONDS_PER_TIMING:
            return elapsed / number
        number *= 2


def python_track(case, field):
    return lambda: nk.track(field, particle=case["particle"], momentum=case["momentum"],
                            direction=direction(case), length=case["length"],
                            stepper="NkClassicalRK4", delta_chord=0.25, accuracy=1e-5)


def python_step_loop(case, field):
    """The chain built from the bound classes, stepped from Python."""
    particle = nk.particles[case["particle"]]
    mass, momentum, length = particle["mass"], case["momentum"], case["length"]
    kinetic = momentum * momentum / (math.sqrt(momentum * momentum + mass * mass) + mass)

    def run():
        equation = nk.NkMag_UsualEqRhs(field)
        equation.SetChargeMomentumMass(particle["charge"], momentum, mass)
        chord_finder = nk.NkChordFinder(nk.NkMagInt_Driver(0.01, nk.NkClassicalRK4(equation)))
        chord_finder.SetDeltaChord(0.25)
        chord_finder.SetHoldMomentumMagnitude(True)  # as track() does
        track = nk.NkFieldTrack((0, 0, 0), 0.0, direction(case), kinetic, mass,
                                particle["charge"])
        s = 0.0
        while s < length:
            chord_finder.AdvanceChordLimited(track, length - s, 1e-5)
            s = track.GetCurveLength()
        return track

    return run


def cxx_round(bench):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([bench, "--benchmark_filter=^Python/Cxx/",
                        "--benchmark_min_time=%g" % SECONDS_PER_TIMING,
                        "--benchmark_out_format=json", "--benchmark_out=" + out.name],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data = json.load(open(out.name))
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    return {b["name"].split("/")[2]: (b["cpu_time"] * scale[b["time_unit"]], int(b["steps"]))
            for b in data["benchmarks"]}


def main():
    bench = os.path.join(sys.argv[1], "bench", "nk_bench")
    results = {name: {"cxx": math.inf, "python": math.inf, "loop": math.inf}
               for name in CASES}
    for _ in range(ROUNDS):
        for name, (seconds, steps) in cxx_round(bench).items():
            results[name]["cxx"] = min(results[name]["cxx"], seconds)
            results[name]["steps"] = steps
        for name, case in CASES.items():
            field = case["field"]()
            track = python_track(case, field)
            assert track().steps == results[name]["steps"], name
            results[name]["python"] = min(results[name]["python"], per_call(track))
            results[name]["loop"] = min(results[name]["loop"],
                                        per_call(python_step_loop(case, field)))
    json.dump({"rounds": ROUNDS, "cases": results}, sys.stdout, indent=1)


if __name__ == "__main__":
    main()
