"""The example script runs headless and draws its two pictures."""
import os
import subprocess
import sys


def test_momentum_scan_example_writes_its_pictures(source_dir, tmp_path):
    script = source_dir / "examples" / "python" / "momentum_scan.py"
    environment = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, str(script), str(tmp_path)],
                          capture_output=True, text=True, env=environment,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    for name in ("solenoid_scan.png", "work_precision.png"):
        picture = tmp_path / name
        assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        assert name in done.stdout


def test_layer_hits_example_books_the_hits_and_draws_them(source_dir, tmp_path):
    script = source_dir / "examples" / "python" / "layer_hits.py"
    environment = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, str(script), str(tmp_path)],
                          capture_output=True, text=True, env=environment,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "layer_hits.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "500 muons" in done.stdout and "layer_hits.png written" in done.stdout
    # Every muon crosses each layer it reaches once; the closest miss of a
    # layer is within the locator's tolerance.
    assert "largest |r - R| " in done.stdout
    worst = float(done.stdout.split("largest |r - R| ")[1].split()[0])
    assert worst <= 1e-7
