"""nkfield.cluster on a Dask LocalCluster of three worker processes: the
batches give the Batch of the local call bit for bit, for a field made by
a function and for a map file read by the workers or sent to them; each
worker builds the field once per call, not once per batch; a worker killed
mid-run has its batches rerun with the same results."""
import math
import os
import signal

import numpy as np
import pytest

import nkfield as nk
from nkfield import units as u

distributed = pytest.importorskip("distributed")

FIELD = (0, 0, 1.5 * u.tesla)
RADII = [150.0, 400.0]  # mm
COUNT = 300
BATCH = 25
ARRAYS = ("completed", "steps", "field_evaluations", "hit_field_evaluations",
          "hit_count", "outside_lookups", "s", "t", "kinetic_energy",
          "position", "momentum")
HIT_ARRAYS = ("particle", "surface", "s", "t", "position", "momentum")


def uniform():
    return nk.NkUniformMagField(FIELD)


def layers():
    return [nk.NkCrossingSurface.Cylinder(r) for r in RADII]


def gun(count=COUNT, seed=3):
    """mu- and e+ from the origin, 0.2-2 GeV/c, |dz| up to 0.8."""
    rng = np.random.default_rng(seed)
    phi = rng.uniform(0, 2 * math.pi, count)
    directions = np.column_stack([np.cos(phi), np.sin(phi), rng.uniform(-0.8, 0.8, count)])
    names = list(rng.choice(["mu-", "e+"], count))
    return dict(particle=names, momentum=rng.uniform(200, 2000, count),
                direction=directions, length=1 * u.m)


def assert_same_batch(mine, local):
    """Every array the same bytes (not only close values), hits included,
    and every array of the Batch compared, the named ones and any other."""
    for ours, theirs, names in ((mine, local, ARRAYS), (mine.hits, local.hits, HIT_ARRAYS)):
        arrays = {k for k, v in vars(theirs).items() if isinstance(v, np.ndarray)}
        assert arrays >= set(names)
        for name in arrays:
            a, b = getattr(ours, name), getattr(theirs, name)
            assert a.dtype == b.dtype and a.shape == b.shape, name
            assert a.tobytes() == b.tobytes(), name
    assert list(mine.failure) == list(local.failure)


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dask")
    cluster = distributed.LocalCluster(
        n_workers=3, threads_per_worker=1, processes=True,
        dashboard_address=None, local_directory=str(folder),
        silence_logs=50)
    with distributed.Client(cluster) as connection:
        yield connection
    cluster.close()


@pytest.fixture(scope="module")
def map_file(tmp_path_factory):
    """The uniform field sampled onto a Cartesian grid, in a binary file."""
    path = tmp_path_factory.mktemp("map") / "uniform.nkmap"
    axes = [(13, -3000.0, 500.0)] * 3
    field_map = nk.NkFieldMap.Sample(uniform(), nk.NkFieldMapGeometry.kCartesian, axes)
    nk.NkFieldMapFile.WriteBinary(field_map, str(path))
    return path


def local_map_field(path):
    return nk.NkMappedMagField(nk.NkFieldMapFile.Read(str(path)))


@pytest.mark.parametrize("kind", ["function", "map-path", "map-sent"])
def test_the_cluster_gives_the_local_batch(client, map_file, kind):
    particles = gun()
    if kind == "function":
        field, local_field = uniform, uniform()
    else:
        field = nk.cluster.MapFile(map_file, send=kind == "map-sent")
        local_field = local_map_field(map_file)
    local = nk.track_many(local_field, surfaces=layers(), threads=1, **particles)
    before = client.run(nk.cluster.builds_on_this_worker)
    mine = nk.cluster.track_many(client, field, surfaces=layers, batch_size=BATCH,
                                 **particles)
    after = client.run(nk.cluster.builds_on_this_worker)
    assert len(mine) == COUNT
    assert len(mine.hits) > COUNT  # most particles cross both layers
    assert_same_batch(mine, local)
    # Twelve batches, at most one field built on each worker.
    built = [after[w] - before.get(w, 0) for w in after]
    assert max(built) == 1 and sum(built) >= 1, built


def test_a_field_object_is_refused_with_what_to_give(client):
    with pytest.raises(TypeError, match="function that makes it"):
        nk.cluster.track_many(client, uniform(), **gun(10))


def test_results_do_not_depend_on_the_layout(client):
    """One thread in this process, three workers of one thread and three
    workers of two threads per batch, batches of 7 or of 100: the same
    bytes."""
    particles = gun(210, seed=5)
    local = nk.track_many(uniform(), threads=1, **particles)
    for batch_size, threads in ((7, 1), (100, 2)):
        mine = nk.cluster.track_many(client, uniform, batch_size=batch_size,
                                     threads=threads, **particles)
        assert_same_batch(mine, local)


def test_a_lost_worker_changes_nothing(client):
    """A worker killed once the first batches are done: its batches (and
    the results it held) are made again on the others, or on the worker
    started in its place."""
    particles = gun(600, seed=9)
    particles["length"] = 4 * u.m
    local = nk.track_many(uniform(), surfaces=layers(), threads=1, **particles)
    pending = nk.cluster.submit_many(client, uniform, surfaces=layers,
                                     batch_size=10, **particles)
    distributed.wait(pending.futures, return_when="FIRST_COMPLETED")
    holders = client.who_has(pending.futures)
    processing = client.processing()
    pids = client.run(os.getpid)

    def load(worker):
        return sum(worker in h for h in holders.values()) + len(processing.get(worker, ()))
    victim = max(pids, key=load)
    # The killed worker held results or had batches to make.
    assert load(victim) > 0
    os.kill(pids[victim], signal.SIGKILL)
    mine = pending.result()
    assert_same_batch(mine, local)
    assert pids[victim] not in client.run(os.getpid).values()


def test_stopped_particles_raise_as_the_local_call_does(client):
    """Too few steps allowed: FieldError with the count and the first
    stopped particle, and the whole Batch, as the local call gives them."""
    particles = gun(60, seed=4)
    with pytest.raises(nk.FieldError) as local:
        nk.track_many(uniform(), threads=1, max_steps=3, **particles)
    with pytest.raises(nk.FieldError) as mine:
        nk.cluster.track_many(client, uniform, batch_size=7, max_steps=3, **particles)
    assert "60 of 60 particles stopped early; particle 0: " in str(mine.value)
    assert str(local.value).split("stopped early")[1] == str(mine.value).split("stopped early")[1]
    assert_same_batch(mine.value.result, local.value.result)
