"""cmake --install puts the package where Debian's python3 finds it under
the prefix, and the installed module finds the installed library."""
import os
import pathlib
import subprocess
import sys

import pytest


def test_installed_package_imports_and_tracks(tmp_path):
    build = os.environ.get("NK_BUILD_DIR")
    if not build:
        pytest.skip("NK_BUILD_DIR is not set (run through ctest)")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)],
                   check=True, capture_output=True)
    # lib/python3/dist-packages, or lib/python3.X/dist-packages when the
    # build was configured for /usr/local.
    found = list(prefix.glob("lib/python3*/dist-packages/nkfield/__init__.py"))
    assert len(found) == 1, found
    package = found[0].parent.parent
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    environment["PYTHONPATH"] = str(package)
    code = ("import nkfield; r = nkfield.track(nkfield.NkUniformMagField("
            "(0, 0, 2 * nkfield.units.tesla)), momentum=1000); "
            "print(nkfield.__file__); print(r.summary)")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True,
                          text=True, env=environment, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert pathlib.Path(done.stdout.splitlines()[0]).is_relative_to(package)
    assert "distance from exact helix [mm]" in done.stdout
