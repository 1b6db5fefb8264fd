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
