"""Shared fixtures of the nkfield tests."""
import os
import pathlib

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
