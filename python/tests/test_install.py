"""cmake --install puts the package where the README says, and the
installed module finds the installed library."""
import os
import pathlib
import re
import subprocess
import sys

import pytest


def readme_package_dir(source_dir):
    """The package folder under the prefix, as the README's PYTHONPATH line
    for /opt/nk names it."""
    readme = (source_dir / "README.md").read_text()
    found = re.findall(r"export PYTHONPATH=/opt/nk/(\S+)", readme)
    assert found, "the README gives the PYTHONPATH line for /opt/nk"
    assert len(set(found)) == 1, found
    return found[0]


def test_installed_package_imports_from_the_readme_path(source_dir, tmp_path):
    build = os.environ.get("NK_BUILD_DIR")
    if not build:
        pytest.skip("NK_BUILD_DIR is not set (run through ctest)")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)],
                   check=True, capture_output=True)
    package = prefix / readme_package_dir(source_dir)
    assert (package / "nkfield" / "__init__.py").is_file(), sorted(
        str(p.relative_to(prefix)) for p in prefix.glob("lib/**/nkfield"))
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
