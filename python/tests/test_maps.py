"""Field maps from Python: a map sampled from the solenoid reproduces it at
its nodes and, interpolated, tracks like it; the map outlives its Python
name; bad grids are refused."""
import gc

import numpy as np
import pytest

import nkfield as nk
from nkfield import units as u

CYLINDRICAL = nk.NkFieldMapGeometry.kCylindrical
SPACING = 10.0  # mm
AXES = [(251, 0.0, SPACING), (501, -2500.0, SPACING)]  # r, z


@pytest.fixture(scope="module")
def solenoid_map():
    return nk.NkFieldMap.Sample(nk.NkDELPHIMagField(), CYLINDRICAL, AXES)


def test_the_map_holds_the_field_at_its_nodes(solenoid_map):
    solenoid = nk.NkDELPHIMagField()
    assert solenoid_map.NodeCount() == 251 * 501
    assert solenoid_map.Axis(1) == (501, -2500.0, SPACING)
    mapped = nk.NkMappedMagField(solenoid_map)
    for r, z in [(0.0, 0.0), (500.0, 1200.0), (1230.0, -800.0)]:
        assert np.array_equal(mapped.GetFieldValue((r, 0, z)),
                              solenoid.GetFieldValue((r, 0, z)))
    values = solenoid_map.Values().reshape(251, 501, 2)
    assert values[50, 250, 1] == solenoid.GetFieldValue((500.0, 0, 0))[2]


def test_a_track_through_the_map_follows_the_field(solenoid_map):
    mapped = nk.NkMappedMagField(solenoid_map)
    del solenoid_map  # the field keeps its map
    gc.collect()
    through_map = nk.track(mapped, momentum=500, length=2 * u.m, accuracy=1e-7)
    through_field = nk.track(nk.NkDELPHIMagField(), momentum=500, length=2 * u.m,
                             accuracy=1e-7)
    # Bilinear interpolation on a 10 mm grid: the end points agree to a
    # fraction of a millimetre after 2 m.
    eps_position = 0.5 * u.mm
    assert np.linalg.norm(through_map.position[-1] - through_field.position[-1]) < eps_position
    assert abs(through_map.momentum_drift) < 1e-6


@pytest.mark.parametrize("axes, words", [
    ([(1, 0.0, 10.0), (10, 0.0, 10.0)], ["axes"]),
    ([(10, -5.0, 10.0), (10, 0.0, 10.0)], ["axes"]),
    ([(10, 0.0, 10.0)], ["axes", "r, z"]),
    ([(10, 0.0, 0.0), (10, 0.0, 10.0)], ["axes"]),
], ids=["one node", "negative radius", "one axis", "zero spacing"])
def test_bad_grids_are_refused(axes, words):
    with pytest.raises(ValueError) as error:
        nk.NkFieldMap.Sample(nk.NkDELPHIMagField(), CYLINDRICAL, axes)
    for word in words:
        assert word in str(error.value)


def test_field_values_along_the_axis_of_map_and_field(solenoid_map):
    mapped = nk.NkMappedMagField(solenoid_map, scale=2.0)
    z = np.linspace(-2400, 2400, 97)
    points = np.column_stack([np.zeros_like(z), np.zeros_like(z), z])
    on_nodes = nk.NkDELPHIMagField().GetFieldValues(points)
    assert on_nodes.shape == (97, 3)
    # Every point is a node (50 mm apart on a 10 mm grid): exact, scaled.
    assert np.array_equal(mapped.GetFieldValues(points), 2.0 * on_nodes)
    with pytest.raises(ValueError, match="points: expected an array of shape"):
        mapped.GetFieldValues(z)


@pytest.mark.parametrize("write", ["WriteText", "WriteBinary"])
def test_a_map_read_back_from_its_file_gives_the_same_field(solenoid_map, tmp_path, write):
    path = str(tmp_path / "solenoid.map")
    getattr(nk.NkFieldMapFile, write)(solenoid_map, path)
    again = nk.NkFieldMapFile.Read(path)
    assert again.Axis(0) == solenoid_map.Axis(0) and again.Axis(1) == solenoid_map.Axis(1)
    # Text rows in tesla read back to the value up to the unit conversion.
    assert np.allclose(again.Values(), solenoid_map.Values(), rtol=1e-15, atol=0)


@pytest.mark.parametrize("content, code", [
    ("geometry cartesian\nlength-unit mm\nfield-unit T\n0 0 0 1 2\n", "kWrongColumnCount"),
    ("geometry round\n", "kBadHeader"),
    ("geometry cylindrical\nlength-unit inch\nfield-unit T\n", "kUnknownUnit"),
], ids=["short row", "unknown geometry", "unknown unit"])
def test_a_bad_map_file_is_a_field_error_with_the_problem(tmp_path, content, code):
    path = tmp_path / "bad.map"
    path.write_text(content)
    with pytest.raises(nk.FieldError) as error:
        nk.NkFieldMapFile.Read(str(path))
    assert error.value.code == code
    assert error.value.origin == "NkFieldMapFile::Read"
    assert "bad.map" in error.value.message
    with pytest.raises(nk.FieldError, match="kCannotOpen"):
        nk.NkFieldMapFile.Read(str(tmp_path / "missing.map"))


def test_a_mapped_field_needs_a_map():
    with pytest.raises(ValueError, match="map: None"):
        nk.NkMappedMagField(None)
