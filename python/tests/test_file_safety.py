"""Map files from Python meet the file system safely: a path with a NUL
byte is refused (it would name another file), a FIFO as a map is refused at
once instead of blocking, a device node written to stays a device, a link
stays a link, and propagation modes other than 0, 1 and 2 are refused."""
import os
import stat

import pytest

import nkfield as nk

CYLINDRICAL = nk.NkFieldMapGeometry.kCylindrical
AXES = [(11, 0.0, 20.0), (21, -200.0, 20.0)]  # r, z in mm


@pytest.fixture(scope="module")
def small_map():
    return nk.NkFieldMap.Sample(nk.NkDELPHIMagField(), CYLINDRICAL, AXES)


@pytest.mark.parametrize("reader", ["Read", "ReadText", "ReadBinary"])
def test_a_path_with_a_nul_byte_is_refused(tmp_path, small_map, reader):
    real = tmp_path / "map.nkmap"
    nk.NkFieldMapFile.WriteBinary(small_map, str(real))
    with pytest.raises(ValueError, match="NUL byte"):
        getattr(nk.NkFieldMapFile, reader)(str(real) + "\0.txt")
    with pytest.raises(ValueError, match="NUL byte"):
        nk.NkFieldMapFile.WriteBinary(small_map, str(real) + "\0.bak")
    with pytest.raises(ValueError, match="NUL byte"):
        nk.NkFieldMapFile.WriteText(small_map, str(real) + "\0.bak")


def test_a_fifo_as_a_map_is_refused_at_once(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(nk.FieldError) as error:
        nk.NkFieldMapFile.Read(str(fifo))
    assert error.value.code == "kCannotOpen"
    assert "not a regular file (a FIFO)" in error.value.message


def test_writing_keeps_devices_and_links(tmp_path, small_map):
    link = tmp_path / "link.nkmap"
    link.symlink_to("real.nkmap")
    nk.NkFieldMapFile.WriteBinary(small_map, str(link))
    assert link.is_symlink()
    assert nk.NkFieldMapFile.Read(str(tmp_path / "real.nkmap")).NodeCount() == 11 * 21
    if os.geteuid() != 0:
        pytest.skip("making device nodes needs root")
    null = tmp_path / "null"
    os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    nk.NkFieldMapFile.WriteBinary(small_map, str(null))
    assert stat.S_ISCHR(os.lstat(null).st_mode)
    full = tmp_path / "full"
    os.mknod(full, stat.S_IFCHR | 0o666, os.makedev(1, 7))
    with pytest.raises(nk.FieldError, match="No space left on device"):
        nk.NkFieldMapFile.WriteBinary(small_map, str(full))
    assert stat.S_ISCHR(os.lstat(full).st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["full", "link.nkmap", "null",
                                                          "real.nkmap"]


def test_only_the_defined_propagation_modes_are_accepted():
    data = nk.NkErrorPropagatorData.GetErrorPropagatorData()
    before = data.GetMode()
    for mode in (99, -1, 3):
        with pytest.raises(ValueError, match="is not 0 \\(none\\), 1 \\(forwards\\) or 2"):
            data.SetMode(mode)
        assert data.GetMode() == before
    data.SetMode(2)
    assert data.GetMode() == 2
    data.SetMode(before)
