"""nkfield on the workers of a Dask cluster (Debian python3-distributed).

track_many(client, field, ...) takes the arguments of nkfield.track_many,
splits the particles into batches, tracks each batch on a worker with the
compiled module and returns the Batch the local call returns, the same
numbers bit for bit: every particle is tracked on a chain of its own, so
its result does not depend on the batch, the worker or the thread it ran
on.  A worker lost mid-run has its batches rerun by Dask on another, with
the same results.

A field object lives in the compiled module and cannot travel to a worker;
give instead what a worker builds it from, once per worker and call:

- a function without arguments that returns the field (with what it needs
  in its closure), e.g. ``lambda: nk.NkUniformMagField((0, 0, 2 * u.tesla))``;
- MapFile(path): a map file, read by each worker from a path it can see
  (a shared file system), or with send=True read here and its bytes sent
  once to each worker.

Surfaces go the same way: a function that returns the list.

    from distributed import Client
    import nkfield as nk
    client = Client("tcp://scheduler:8786")
    batch = nk.cluster.track_many(client, nk.cluster.MapFile("solenoid.nkmap"),
                                  momentum=p, direction=d)
"""
import math
import os
import tempfile
import threading
import uuid

from . import _core

# Batches per worker thread: enough that a slow batch or a lost worker
# leaves the others work to share, few enough that the cost per batch
# stays small beside the tracking.
BATCHES_PER_THREAD = 4
# The fewest particles of a default batch: a batch costs 2 to 5 ms of
# Dask's time beyond its tracking (measured on one machine), as much as 90
# to 150 short (4 m, 23-34 us) tracks, so that a batch of 2000 spends at
# most about 7 % of its time on Dask (BENCHMARKS.md, "Beyond one machine").
SMALLEST_BATCH = 2000


class MapFile:
    """A field map file made into a magnetic field on each worker
    (NkMappedMagField with `offset` (mm) and `scale`).  The workers read
    `path` themselves, unless `send` is true: then it is read here and its
    bytes go to each worker once, for workers without this file system."""

    def __init__(self, path, *, offset=(0.0, 0.0, 0.0), scale=1.0,
                 single_precision=False, send=False):
        self.path = os.fspath(path)
        self.offset = tuple(float(c) for c in offset)
        self.scale = float(scale)
        self.single_precision = bool(single_precision)
        self.contents = None
        if send:
            with open(self.path, "rb") as source:
                self.contents = source.read()

    def make(self):
        if self.contents is None:
            return self._field(self.path)
        handle, path = tempfile.mkstemp(suffix=os.path.splitext(self.path)[1])
        try:
            with os.fdopen(handle, "wb") as copy:
                copy.write(self.contents)
            return self._field(path)
        finally:
            os.remove(path)

    def _field(self, path):
        field_map = _core.NkFieldMapFile.Read(path, self.single_precision)
        return _core.NkMappedMagField(field_map, self.offset, self.scale)

    def __repr__(self):
        how = "bytes sent" if self.contents is not None else "read by each worker"
        return f"<nkfield.cluster.MapFile {self.path!r}, {how}>"


class _Setup:
    """What every batch of one call shares: sent once to each worker, which
    builds the field and the surfaces from it on first use and keeps them
    with it (the worker holds one copy of it for every task)."""

    def __init__(self, field, surfaces, options):
        self.field = field
        self.surfaces = surfaces
        self.options = options
        self._built = None
        self._lock = threading.Lock()

    def __getstate__(self):
        return {"field": self.field, "surfaces": self.surfaces,
                "options": self.options}

    def __setstate__(self, state):
        self.__dict__.update(state)
        self._built = None
        self._lock = threading.Lock()

    def built(self):
        with self._lock:
            if self._built is None:
                make = self.field.make if isinstance(self.field, MapFile) else self.field
                field = make()
                surfaces = list(self.surfaces()) if self.surfaces else []
                self._built = (field, surfaces)
                _BUILDS.append(type(self.field).__name__)
            return self._built


# The setups this worker process has built (their field's kind): one per
# call on each worker, whatever the number of batches.
_BUILDS = []


def builds_on_this_worker():
    """How many fields this process has built for batches (run on a worker
    through client.run)."""
    return len(_BUILDS)


def _track_batch(setup, particles):
    """One batch on a worker: the local call on its particles."""
    from . import track_many as local_track_many
    field, surfaces = setup.built()
    batch = local_track_many(field, surfaces=surfaces, check=False,
                             **particles, **setup.options)
    # The Batch as plain arrays (the names Batch() takes): nothing of the
    # compiled module travels.
    arrays = dict(vars(batch))
    arrays["failure"] = list(batch.failure)
    arrays["hits"] = dict(vars(batch.hits))
    return arrays


def _per_particle(particle, momentum, direction, position):
    """The four per-particle arguments as N rows each, N from whichever is
    given per particle (1 if none is)."""
    import numpy
    names = [particle] if isinstance(particle, str) else [str(n) for n in particle]
    momenta = numpy.atleast_1d(numpy.asarray(momentum, dtype=float))
    directions = numpy.atleast_2d(numpy.asarray(direction, dtype=float))
    positions = numpy.atleast_2d(numpy.asarray(position, dtype=float))
    for array, argument in ((directions, "direction"), (positions, "position")):
        if array.ndim != 2 or array.shape[1] != 3:
            raise ValueError(f"{argument}: give one 3-vector or an (N, 3) array")
    lengths = {len(a) for a in (names, momenta, directions, positions) if len(a) != 1}
    if len(lengths) > 1:
        raise ValueError("particle, momentum, direction, position: the "
                         f"per-particle ones differ in length ({sorted(lengths)})")
    count = lengths.pop() if lengths else 1
    if count == 0:
        raise ValueError("no particles: the per-particle arguments are empty")

    def rows(values):
        return values if len(values) == count else values.repeat(count, axis=0)
    return (names * count if len(names) == 1 else names, rows(momenta),
            rows(directions), rows(positions))


class Pending:
    """The batches of one call on the cluster: `futures` (Dask futures, one
    per batch, in particle order), `starts` (each batch's first particle);
    result() waits for them and returns the Batch."""

    def __init__(self, client, futures, starts, count, check, threads):
        self.client = client
        self.threads = threads
        self.futures = futures
        self.starts = starts
        self.count = count
        self.check = check

    def result(self):
        import numpy
        from . import Batch, FieldError
        parts = self.client.gather(self.futures)
        arrays = {}
        for key, value in parts[0].items():
            if key == "hits":
                hits = {name: numpy.concatenate([p["hits"][name] for p in parts])
                        for name in value}
                # A batch numbers its particles from 0: back to the call's.
                hits["particle"] = numpy.concatenate(
                    [p["hits"]["particle"] + start
                     for p, start in zip(parts, self.starts)])
                arrays["hits"] = hits
            elif isinstance(value, numpy.ndarray):
                arrays[key] = numpy.concatenate([p[key] for p in parts])
            elif isinstance(value, list):
                arrays[key] = [item for p in parts for item in p[key]]
        arrays["threads"] = self.threads
        batch = Batch(arrays)
        if self.check and not batch.completed.all():
            first = int((~batch.completed).argmax())
            stopped = int((~batch.completed).sum())
            error = FieldError(
                "nkfield.cluster.track_many", "TrackStopped",
                f"{stopped} of {len(batch)} particles stopped early; particle "
                f"{first}: {batch.failure[first]}")
            error.result = batch
            raise error
        return batch


def submit_many(client, field, particle="mu-", momentum=1 * _core.units.GeV,
                direction=(1, 0, 1), length=2 * _core.units.m, stepper="NkClassicalRK4",
                delta_chord=0.25, accuracy=1e-5, *, position=(0, 0, 0),
                surfaces=None, batch_size=None, threads=1, check=True,
                **options):
    """Sends the batches of track_many to the cluster and returns at once
    (a Pending); the arguments are those of track_many."""
    if not (callable(field) or isinstance(field, MapFile)):
        raise TypeError(
            "field: a field object cannot be sent to a worker; give a "
            "function that makes it, or nkfield.cluster.MapFile(path)")
    if surfaces is not None and not callable(surfaces):
        raise TypeError("surfaces: give a function that returns the list of "
                        "NkCrossingSurface objects (made on each worker)")
    names, momenta, directions, positions = _per_particle(
        particle, momentum, direction, position)
    count = len(momenta)
    workers_threads = max(1, sum(client.nthreads().values()))
    if batch_size is None:
        batch_size = max(SMALLEST_BATCH, math.ceil(
            count / (BATCHES_PER_THREAD * workers_threads)))
    if not (isinstance(batch_size, int) and batch_size >= 1):
        raise ValueError(f"batch_size: a whole number of at least 1 (got {batch_size!r})")
    setup = _Setup(field, surfaces, dict(
        length=length, stepper=stepper, delta_chord=delta_chord,
        accuracy=accuracy, threads=threads, **options))
    # One copy to every worker now; a worker that joins later fetches it
    # once when it gets its first batch.
    shared = client.scatter(setup, broadcast=True, hash=False)
    # The batches' particles travel in the task graph, not scattered: Dask
    # can make a lost batch again only from what the graph holds (Dask
    # warns of a large graph beyond about 1 MB of particles; it is harmless).
    call = uuid.uuid4().hex
    futures, starts = [], []
    for start in range(0, count, batch_size):
        end = min(count, start + batch_size)
        particles = dict(particle=names[start:end], momentum=momenta[start:end],
                         direction=directions[start:end],
                         position=positions[start:end])
        futures.append(client.submit(_track_batch, shared, particles,
                                     key=f"nkfield-batch-{call}-{start}"))
        starts.append(start)
    return Pending(client, futures, starts, count, check, workers_threads)


def track_many(client, field, particle="mu-", momentum=1 * _core.units.GeV,
               direction=(1, 0, 1), length=2 * _core.units.m, stepper="NkClassicalRK4",
               delta_chord=0.25, accuracy=1e-5, *, position=(0, 0, 0),
               surfaces=None, batch_size=None, threads=1, check=True,
               **options):
    """nkfield.track_many on the workers of `client` (a
    distributed.Client): the same Batch, bit for bit.

    field: a function that makes the field, or MapFile(path); surfaces: a
    function that returns the list of surfaces.  batch_size: particles per
    task (default: the particles shared into 4 batches per worker thread,
    at least 2000 each); threads: the tracking threads of one batch (1: the
    workers' own threads run batches side by side).  The other arguments
    are track_many's; Batch.threads is the worker threads of the cluster."""
    return submit_many(
        client, field, particle, momentum, direction, length, stepper,
        delta_chord, accuracy, position=position, surfaces=surfaces,
        batch_size=batch_size, threads=threads, check=check,
        **options).result()
