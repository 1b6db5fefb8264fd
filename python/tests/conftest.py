"""Shared fixtures of the nkfield tests."""
import os
import pathlib
import shutil
import tempfile

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get(
    "NK_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


@pytest.fixture(scope="session")
def source_dir():
    return SOURCE_DIR


@pytest.fixture(scope="session")
def helix_reference_program():
    path = os.environ.get("NK_HELIX_REFERENCE")
    if not path:
        pytest.skip("NK_HELIX_REFERENCE is not set (run through ctest)")
    return path


def pytest_configure(config):
    """Temporary files go to a folder of this run's own (an unpredictable
    name under TMPDIR), removed when the run ends, so that two runs at once
    never share one and nothing is left behind."""
    if config.option.basetemp is None:
        config._nk_basetemp = tempfile.mkdtemp(prefix="nkfield-tests-")
        config.option.basetemp = config._nk_basetemp
        # Dask's scratch and lock files as well (read when dask is imported,
        # and inherited by its worker processes).
        os.environ.setdefault("DASK_TEMPORARY_DIRECTORY", config._nk_basetemp)


def pytest_unconfigure(config):
    folder = getattr(config, "_nk_basetemp", None)
    if folder:
        shutil.rmtree(folder, ignore_errors=True)
