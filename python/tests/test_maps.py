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
    # Inside the region the solenoid's fit describes, and the map's grid.
    through_map = nk.track(mapped, momentum=500, length=1.6 * u.m, accuracy=1e-7)
    through_field = nk.track(nk.NkDELPHIMagField(), momentum=500, length=1.6 * u.m,
                             accuracy=1e-7)
    assert through_map.outside_lookups == 0
    # Bilinear interpolation on a 10 mm grid: the end points agree to a
    # fraction of a millimetre after 1.6 m.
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
    with pytest.raises(FileNotFoundError) as missing:
        nk.NkFieldMapFile.Read(str(tmp_path / "missing.map"))
    assert missing.value.filename == str(tmp_path / "missing.map")


def test_a_mapped_field_needs_a_map():
    with pytest.raises(ValueError, match="map: None"):
        nk.NkMappedMagField(None)


SMALL_R = np.linspace(0.0, 400.0, 9)     # mm
SMALL_Z = np.linspace(-300.0, 300.0, 7)  # mm


@pytest.fixture(scope="module")
def small_map():
    axes = [(len(SMALL_R), SMALL_R[0], SMALL_R[1] - SMALL_R[0]),
            (len(SMALL_Z), SMALL_Z[0], SMALL_Z[1] - SMALL_Z[0])]
    return nk.NkFieldMap.Sample(nk.NkDELPHIMagField(), CYLINDRICAL, axes)


def test_a_map_from_numpy_arrays_holds_them(small_map):
    values = small_map.Values().reshape(len(SMALL_R), len(SMALL_Z), 2)
    again = nk.NkFieldMap.FromArrays(values, r=SMALL_R, z=SMALL_Z)
    assert again.Axis(0) == small_map.Axis(0) and again.Axis(1) == small_map.Axis(1)
    assert np.array_equal(again.Values(), small_map.Values())
    # Cartesian: values[i, j, k] is the field at (x[i], y[j], z[k]).
    x, y, z = np.arange(3.0) * 10, np.arange(4.0) * 5 - 5, np.arange(2.0)
    grid = np.stack(np.meshgrid(x, y, z, indexing="ij"), axis=-1)
    b = np.stack([grid[..., 0], 2 * grid[..., 1], 3 + grid[..., 2]], axis=-1) * u.tesla
    mapped = nk.NkMappedMagField(nk.NkFieldMap.FromArrays(b, x=x, y=y, z=z))
    for point in [(10, 0, 1), (20, 10, 0), (0, -5, 1)]:
        assert np.allclose(mapped.GetFieldValue(point),
                           np.array([point[0], 2 * point[1], 3 + point[2]]) * u.tesla,
                           rtol=1e-15, atol=0)
    # With Bphi: a field that turns about the axis.
    turning = np.zeros((len(SMALL_R), len(SMALL_Z), 3))
    turning[..., 2] = 0.1 * u.tesla
    azimuthal = nk.NkFieldMap.FromArrays(turning, r=SMALL_R, z=SMALL_Z)
    assert azimuthal.Geometry() == nk.NkFieldMapGeometry.kCylindricalWithAzimuthal
    b_at = nk.NkMappedMagField(azimuthal).GetFieldValue((0, 100, 0))
    assert np.allclose(b_at, [-0.1 * u.tesla, 0, 0], rtol=1e-15, atol=0)


@pytest.mark.parametrize("arguments, words", [
    (dict(values=np.zeros((9, 7, 4)), r=SMALL_R, z=SMALL_Z), ["values", "(9, 7, 2)"]),
    (dict(values=np.zeros((9, 7, 2)), r=SMALL_R ** 1.5, z=SMALL_Z), ["r", "equal steps"]),
    (dict(values=np.zeros((9, 7, 2)), r=SMALL_R, z=SMALL_Z[::-1]), ["z", "equal steps"]),
    (dict(values=np.zeros((9, 7, 2)), r=SMALL_R - 100, z=SMALL_Z), ["axes", "r"]),
    (dict(values=np.full((9, 7, 2), np.nan), r=SMALL_R, z=SMALL_Z), ["values"]),
    (dict(values=np.zeros((9, 7, 2)), x=SMALL_R, z=SMALL_Z), ["x, y, z"]),
], ids=["wrong components", "irregular r", "falling z", "negative radius", "NaN values",
        "missing y"])
def test_bad_arrays_are_refused(arguments, words):
    with pytest.raises(ValueError) as error:
        nk.NkFieldMap.FromArrays(**arguments)
    for word in words:
        assert word in str(error.value)


def test_a_data_frame_export_reads_as_its_map(small_map, tmp_path):
    pandas = pytest.importorskip("pandas")
    values = small_map.Values().reshape(len(SMALL_R), len(SMALL_Z), 2) / u.tesla
    r, z = np.meshgrid(SMALL_R / 10, SMALL_Z / 10, indexing="ij")  # cm
    frame = pandas.DataFrame({"Bz_T": values[..., 1].ravel(), "r_cm": r.ravel(),
                              "z_cm": z.ravel(), "Br_T": values[..., 0].ravel()})
    path = tmp_path / "exported.csv"
    frame.sample(frac=1.0, random_state=3).to_csv(path)  # the default: with its index
    read = nk.NkFieldMapFile.Read(str(path))
    assert read.Axis(0) == small_map.Axis(0)
    assert np.allclose(read.Values(), small_map.Values(), rtol=1e-15, atol=0)
    path.write_text("x,y,z,Bx,By,Bz\n0,0,0,0,0,1\n")
    with pytest.raises(nk.FieldError, match="no length unit"):
        nk.NkFieldMapFile.Read(str(path))


def test_leaving_the_map_or_the_solenoid_fit_is_warned(small_map):
    mapped = nk.NkMappedMagField(small_map)
    with pytest.warns(nk.FieldWarning, match="field lookups fell outside the map's grid"):
        left = nk.track(mapped, momentum=500, length=1 * u.m)
    assert left.outside_lookups > 0
    with pytest.warns(nk.FieldWarning, match="outside_lookups"):
        batch = nk.track_many(mapped, momentum=[500, 500], direction=[[1, 0, 0], [0, 0, 1]],
                              length=1 * u.m, max_step=100)
    assert np.all(batch.outside_lookups > 0)
    with pytest.warns(nk.FieldWarning, match=r"left the region where the solenoid fit "
                                             r"describes the magnet \(r <= 1200 mm"):
        nk.track(nk.NkDELPHIMagField(), momentum=500, length=2 * u.m)
