"""The Python examples of the README run as they are written."""
import os
import re
import subprocess
import sys


def test_readme_python_blocks_run(source_dir, tmp_path):
    readme = (source_dir / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", readme, flags=re.S)
    assert blocks, "the README has a Python example"
    environment = dict(os.environ, MPLBACKEND="Agg")
    for block in blocks:
        done = subprocess.run([sys.executable, "-c", block], cwd=tmp_path, env=environment,
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, block + done.stderr
    assert (tmp_path / "track.png").read_bytes()[:4] == b"\x89PNG"


def test_readme_map_examples_read_as_the_maps_they_describe(source_dir, tmp_path):
    import numpy as np
    import nkfield as nk
    readme = (source_dir / "README.md").read_text()
    section = readme.split("#### Map file formats")[1].split("\n## ")[0]
    blocks = re.findall(r"```\n(.*?)```", section, flags=re.S)
    assert len(blocks) == 3, "the cylindrical, Cartesian and column-name examples"
    maps = []
    for k, block in enumerate(blocks):
        path = tmp_path / f"example{k}.map"
        path.write_text(block)
        maps.append(nk.NkFieldMapFile.Read(str(path)))
    cylindrical, cartesian, exported = maps
    assert cartesian.Geometry() == nk.NkFieldMapGeometry.kCartesian
    assert cartesian.NodeCount() == 8
    # The pandas export holds the same map as the text with its header.
    assert cylindrical.Axis(0) == exported.Axis(0)
    assert np.array_equal(cylindrical.Values(), exported.Values())
