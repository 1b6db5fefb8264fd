"""Tracking releases the GIL: Python threads track at the same time, each
with the result of a run on its own."""
import threading
import time

import numpy as np

import nkfield as nk
from nkfield import units as u

FIELD = nk.NkUniformMagField((0, 0, 1 * u.tesla))  # shared by every thread
MOMENTA = [100.0, 150.0, 200.0, 250.0]
# Loopers, tens of thousands of steps each: long enough that the threads
# are all running before the first is done.
CASE = dict(length=1000 * u.m, delta_chord=0.01, accuracy=1e-7)


def test_threads_track_in_parallel_and_alike():
    serial = [nk.track(FIELD, momentum=p, **CASE) for p in MOMENTA]
    results, spans = [None] * len(MOMENTA), [None] * len(MOMENTA)
    start = threading.Barrier(len(MOMENTA))

    def work(i):
        start.wait()
        begin = time.perf_counter()
        results[i] = nk.track(FIELD, momentum=MOMENTA[i], **CASE)
        spans[i] = (begin, time.perf_counter())

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(MOMENTA))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for alone, threaded in zip(serial, results):
        assert threaded.steps == alone.steps
        assert threaded.field_evaluations == alone.field_evaluations
        assert np.array_equal(threaded.position, alone.position)
        assert np.array_equal(threaded.momentum, alone.momentum)
    # With the GIL held through a track, no track could begin before the
    # one running had ended; released, each overlaps another.
    for i, (begin, end) in enumerate(spans):
        assert any(b < end and begin < e for j, (b, e) in enumerate(spans) if j != i)


def test_compare_runs_beside_other_threads():
    field = nk.NkUniformMagField((0, 0, 1 * u.tesla))
    tables = [None, None]

    def work(i):
        tables[i] = nk.compare(field, momentum=300 + 100 * i, length=1 * u.m)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, table in enumerate(tables):
        alone = nk.compare(field, momentum=300 + 100 * i, length=1 * u.m)
        assert [r["end_error"] for r in table] == [r["end_error"] for r in alone]
