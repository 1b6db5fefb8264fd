// The fields: the interfaces (which a Python class may implement), the
// analytic fields and the cache.  A field that wraps another keeps the
// wrapped one alive.
#include <CLHEP/Vector/Rotation.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <vector>

#include "NkPyCommon.hh"
#include "fields/NkCachedMagneticField.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkElectricField.hh"
#include "fields/NkElectroMagneticField.hh"
#include "fields/NkField.hh"
#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapFile.hh"
#include "fields/NkFieldMapReport.hh"
#include "fields/NkMappedMagField.hh"
#include "fields/NkHarmonicPolMagField.hh"
#include "fields/NkLineCurrentMagField.hh"
#include "fields/NkMagneticField.hh"
#include "fields/NkQuadrupoleMagField.hh"
#include "fields/NkUniformElectricField.hh"
#include "fields/NkUniformGravityField.hh"
#include "fields/NkUniformMagField.hh"

namespace nkpy {

namespace {

// Components a field writes: B for a magnetic field, B then E for an
// electromagnetic one, the acceleration for gravity.
constexpr int kMagneticComponents = 3;
// B fills slots 0 to 2 and E slots 3 to 5, so a magnetic caller can read the first three in either
// case.
constexpr int kElectroMagneticComponents = 6;

// Decides how many slots of the value buffer go back to Python, from the dynamic type of the
// field. NkUniformMagField gives 3, NkUniformElectricField gives 6 and NkUniformGravityField gives
// 3.
int ComponentsOf(const NkField& field) {
  // The magnetic test has to come first: NkMagneticField is itself an NkElectroMagneticField, so
  // with the tests swapped a purely magnetic field would be returned with six numbers, the last
  // three being the zeros the buffer started with.
  if (dynamic_cast<const NkMagneticField*>(&field)) return kMagneticComponents;
  if (dynamic_cast<const NkElectroMagneticField*>(&field)) {
    return kElectroMagneticComponents;
  }
  // Whatever is neither, gravity among them, is read as three components. A new kind of field that
  // writes more needs its own test above, or the bindings would cut its value to the first three.
  return kMagneticComponents;
}

// The quadrupole keeps a pointer to its rotation; the lenses built from
// Python are not rotated and share this one, which nothing changes.
HepRotation gUnrotated;

// Calls the GetFieldValue(point, time) of a Python subclass, which returns
// `Count` numbers.  The GIL is taken for the call: tracking releases it.
template <int Count, class Base>
void CallPythonField(const Base* self, const char* base,
                     const double point[4], double* field) {
  // Declared before the Python objects below so that it is destroyed after them: their reference
  // counts may be changed only while the lock is held, also when an exception leaves this
  // function.
  py::gil_scoped_acquire gil;
  // GetFieldValue is also the name of the method bound on NkField. get_override returns an empty
  // function when the lookup finds just that bound C++ method, so a subclass that forgets to
  // define its own ends in the type_error below and not in endless recursion.
  const py::function method = py::get_override(self, "GetFieldValue");
  if (!method) {
    throw py::type_error(std::string(base) +
                         " subclass: GetFieldValue(point, time) is not defined");
  }
  // Python sees the position as one tuple and the time as a separate number, although the library
  // passes four doubles in one array. An exception raised in the Python method leaves here as a
  // C++ exception and passes through the library code that asked for the field.
  const py::object value =
      method(py::make_tuple(point[0], point[1], point[2]), point[3]);
  // This changes just the static type and checks nothing; the test on the next line must pass
  // before the elements are used.
  const py::sequence values = py::reinterpret_borrow<py::sequence>(value);
  // The type is tested before the size, because asking the size of something that is not a
  // sequence, such as None or a single float, would raise a different error from the one meant
  // here.
  if (!py::isinstance<py::sequence>(value) || values.size() != Count) {
    throw py::value_error(std::string(base) + ".GetFieldValue: must return " +
                          std::to_string(Count) + " numbers, got " +
                          py::repr(value).cast<std::string>());
  }
  // An element that is not a number throws from the cast, and the components before it have by
  // then been written to the caller's array.
  for (int i = 0; i < Count; ++i) field[i] = values[i].cast<double>();
}

// Stands in for NkMagneticField when a Python class derives from it, and forwards the one virtual
// function it overrides. A DoesFieldChangeEnergy or HasGravity defined in the Python class is not
// seen by C++ callers; making them overridable needs a forwarding method here.
class PythonMagneticField : public NkMagneticField {
 public:
  void GetFieldValue(const double point[4], double* field) const override {
    CallPythonField<kMagneticComponents, NkMagneticField>(
        this, "NkMagneticField", point, field);
  }
};

// As PythonMagneticField, but the Python method has to return six numbers, B before E, also when
// the magnetic part is zero: a field of E along z alone returns (0, 0, 0, 0, 0, Ez).
class PythonElectricField : public NkElectricField {
 public:
  void GetFieldValue(const double point[4], double* field) const override {
    CallPythonField<kElectroMagneticComponents, NkElectricField>(
        this, "NkElectricField", point, field);
  }
};

// The axes of a map from a sequence of (count, first, spacing).
std::vector<NkFieldMapAxis> ToAxes(py::handle axes, NkFieldMapGeometry geometry) {
  // The geometry fixes the number of axes: three for a Cartesian map, two for either cylindrical
  // one, whose azimuthal component adds a value per node but no axis.
  const int wanted = NkFieldMap::AxesOf(geometry);
  const std::string shape =
      geometry == NkFieldMapGeometry::kCartesian ? "x, y, z" : "r, z";
  // The sequence test guards py::len, which raises its own error for an object without a length.
  if (!py::isinstance<py::sequence>(axes) ||
      py::len(axes) != static_cast<size_t>(wanted)) {
    throw py::value_error("axes: give " + std::to_string(wanted) +
                          " axes (" + shape +
                          "), each (count, first, spacing) in mm");
  }
  std::vector<NkFieldMapAxis> out(wanted);
  const py::sequence sequence = py::reinterpret_borrow<py::sequence>(axes);
  for (int i = 0; i < wanted; ++i) {
    const py::handle axis = sequence[static_cast<size_t>(i)];
    if (!py::isinstance<py::sequence>(axis) || py::len(axis) != 3) {
      throw py::value_error("axes: axis " + std::to_string(i) +
                            " must be (count, first, spacing)");
    }
    const py::sequence a = py::reinterpret_borrow<py::sequence>(axis);
    // The count must be a Python integer: the cast refuses a float such as 5.0. The triple (5,
    // -100.0, 50.0) describes nodes at -100, -50, 0, 50 and 100 mm.
    out[i].count = a[0].cast<std::int64_t>();
    // Finiteness is what is checked of the two lengths here; complaints about the grid itself come
    // from the report that NkFieldMap::Sample fills, which the callers pass on with the prefix
    // "axes: ".
    out[i].first = Finite(a[1].cast<double>(), "axes: first");
    out[i].spacing = Finite(a[2].cast<double>(), "axes: spacing");
  }
  return out;
}

// Converts one entry of the mirror argument. The cast error of pybind11 would not say which entry
// was wrong, so it is replaced by a ValueError with the index, 0 to 2 for x, y, z.
NkMapMirror ToMirror(py::handle value, int axis) {
  try {
    return value.cast<NkMapMirror>();
  } catch (const py::cast_error&) {
    throw py::value_error("mirror: axis " + std::to_string(axis) +
                          " must be an NkMapMirror (kNone, kNormalEven, "
                          "kNormalOdd)");
  }
}

// These strings become the `code` of the FieldError that Python code may compare against, so they
// are part of the interface. The switch has no default, which lets compilers warn when a new
// enumerator lacks a case; until it has one, its code reads "unknown".
const char* ProblemName(NkFieldMapReport::Problem problem) {
  switch (problem) {
    case NkFieldMapReport::kNone: return "kNone";
    case NkFieldMapReport::kCannotOpen: return "kCannotOpen";
    case NkFieldMapReport::kBadHeader: return "kBadHeader";
    case NkFieldMapReport::kUnknownUnit: return "kUnknownUnit";
    case NkFieldMapReport::kWrongColumnCount: return "kWrongColumnCount";
    case NkFieldMapReport::kNotNumeric: return "kNotNumeric";
    case NkFieldMapReport::kNotFinite: return "kNotFinite";
    case NkFieldMapReport::kIrregularGrid: return "kIrregularGrid";
    case NkFieldMapReport::kMissingNode: return "kMissingNode";
    case NkFieldMapReport::kDuplicateNode: return "kDuplicateNode";
    case NkFieldMapReport::kBadGrid: return "kBadGrid";
    case NkFieldMapReport::kTooLarge: return "kTooLarge";
    case NkFieldMapReport::kTruncated: return "kTruncated";
    case NkFieldMapReport::kBadMagic: return "kBadMagic";
    case NkFieldMapReport::kBadVersion: return "kBadVersion";
    case NkFieldMapReport::kCorrupted: return "kCorrupted";
  }
  return "unknown";
}

// A map file that cannot be read or written: FieldError with the reader's
// name as origin, the problem as code and the report's text as message.
[[noreturn]] void MapFileFailure(const char* origin,
                                 const NkFieldMapReport& report) {
  throw FieldFailure(origin, ProblemName(report.GetProblem()), report.Text());
}

// A file path as the operating system takes it: a NUL byte would end it
// early, and another file would be read or written.
void RequirePath(const std::string& path) {
  // Python strings may contain a NUL, and std::string carries it along, whereas path.c_str() as
  // passed to stat ends there: "a\0b" would be looked up as "a".
  if (path.find('\0') != std::string::npos) {
    throw py::value_error("path: " + std::to_string(path.find('\0')) +
                          " characters in, the path holds a NUL byte");
  }
}

// The reader is a template argument, so Read, ReadText and ReadBinary share the same path check,
// lock handling and error translation. The result is a new map for the caller to own, or an
// exception; a null pointer is not returned.
template <NkFieldMap* (*Reader)(const std::string&, bool, NkFieldMapReport&)>
NkFieldMap* ReadMap(const char* origin, const std::string& path,
                    bool singlePrecision) {
  RequirePath(path);
  NkFieldMapReport report;
  NkFieldMap* map = nullptr;
  {
    // Other Python threads run while the file is read. The block touches C++ objects alone and
    // closes before the error handling below, which creates Python objects and so needs the lock
    // back.
    py::gil_scoped_release release;
    map = Reader(path, singlePrecision, report);
  }
  if (map == nullptr) {
    struct stat status;
    // Both conditions are needed. A file that exists but cannot be opened stays a FieldError with
    // code kCannotOpen, while a path that stat cannot find, because the file or a directory on the
    // way is absent, becomes FileNotFoundError. errno is read straight after stat, before another
    // call can change it.
    if (report.GetProblem() == NkFieldMapReport::kCannotOpen &&
        ::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
      // Python's own error for a path that names no file.
      const py::object error = py::reinterpret_borrow<py::object>(
          PyExc_FileNotFoundError)(ENOENT, report.Text(), path);
      // Calling the exception class with (errno, text, path) fills its errno, strerror and
      // filename attributes, as Python's own open does. The error is set first and then thrown,
      // since error_already_set picks up the pending Python error.
      PyErr_SetObject(PyExc_FileNotFoundError, error.ptr());
      throw py::error_already_set();
    }
    MapFileFailure(origin, report);
  }
  return map;
}

// The values of a numpy array as a field that Sample reads node by node:
// a point is taken to the nearest node (Sample asks at the nodes
// themselves), so that the map holds the array's values exactly.
class ArrayField : public NkMagneticField {
 public:
  // Keeps bare pointers to the axes and the values and copies neither, so both must outlive the
  // field. It uses no Python object, which is why it can be read with the GIL released.
  ArrayField(NkFieldMapGeometry geometry, const NkFieldMapAxis* axes,
             const double* values)
      : fCartesian(geometry == NkFieldMapGeometry::kCartesian),
        fComponents(NkFieldMap::ComponentsOf(geometry)),
        fAxes(axes),
        fValues(values) {}
  void GetFieldValue(const double point[4], double* field) const override {
    const int axes = fCartesian ? 3 : 2;
    // In the cylindrical case the two coordinates are r and z; the third entry is then not read,
    // as the loop below runs over two axes.
    const double u[3] = {fCartesian ? point[0] : std::hypot(point[0], point[1]),
                         fCartesian ? point[1] : point[2], point[2]};
    std::int64_t node = 0;
    for (int a = 0; a < axes; ++a) {
      // Turns a coordinate back into a node number. With first = -100 and spacing = 50, the
      // coordinate 0 gives 100 / 50 = 2. Rounding absorbs the small error of a node position
      // computed in floating point; truncation could turn 1.9999999 into node 1.
      const double i = std::round((u[a] - fAxes[a].first) / fAxes[a].spacing);
      // Builds the flat index with the last axis fastest, the layout of a C-ordered array. For
      // counts (3, 4, 5), node (1, 2, 3) gives 1, then 1 * 4 + 2 = 6, then 6 * 5 + 3 = 33, so a
      // Cartesian node's values start at 99. The clamp keeps each axis's index between 0 and count
      // - 1.
      node = node * fAxes[a].count +
             std::min<std::int64_t>(fAxes[a].count - 1,
                                    std::max<std::int64_t>(0, static_cast<std::int64_t>(i)));
    }
    if (fCartesian) {
      for (int c = 0; c < 3; ++c) field[c] = fValues[node * 3 + c];
    } else {
      // Sample reads a cylindrical map at (r, 0, z): Br is Bx there, and
      // Bphi is By.
      field[0] = fValues[node * fComponents];
      field[1] = fComponents == 3 ? fValues[node * fComponents + 2] : 0.0;
      field[2] = fValues[node * fComponents + 1];
    }
  }

 private:
  bool fCartesian;
  int fComponents;
  const NkFieldMapAxis* fAxes;
  const double* fValues;
};

// Registers the base classes from the root down: pybind11 needs a base to be known before a class
// that names it. The two evaluation methods are bound once on NkField and inherited, for C++
// fields and Python subclasses alike.
void BindFieldBases(py::module_& m) {
  py::class_<NkField>(m, "NkField",
                      "A static field: GetFieldValue(point, time) in the "
                      "library's units.")
      .def(
          "GetFieldValue",
          [](const NkField& field, py::handle point, double time) {
            const Hep3Vector x = ToVector(point, "point");
            const double where[4] = {x.x(), x.y(), x.z(),
                                     Finite(time, "time")};
            // The buffer has room for the largest field value and starts at zero, because a field
            // writes just its own components.
            double value[kMaxFieldComponents] = {};
            field.GetFieldValue(where, value);
            return FromArray(value, ComponentsOf(field));
          },
          py::arg("point"), py::arg("time") = 0.0)
      .def(
          "GetFieldValues",
          [](const NkField& field, py::handle points, double time) {
            // Converts lists, other number types and non-contiguous arrays to a C-ordered array of
            // doubles, copying if necessary. When the conversion fails, ensure gives a null array
            // and no exception, hence the test of `in` before its dimensions are read.
            const auto in = py::array_t<double, py::array::c_style |
                                                    py::array::forcecast>::
                ensure(points);
            if (!in || in.ndim() != 2 || in.shape(1) != 3) {
              throw py::value_error(
                  "points: expected an array of shape (N, 3) of positions");
            }
            Finite(time, "time");
            const int components = ComponentsOf(field);
            const py::ssize_t n = in.shape(0);
            py::array_t<double> out({n, static_cast<py::ssize_t>(components)});
            // The accessors work on the arrays' memory without Python calls, so they can be used
            // below with the lock released; `in` and `out` keep that memory alive.
            auto x = in.unchecked<2>();
            auto o = out.mutable_unchecked<2>();
            // The whole input is checked before the first evaluation, so one NaN in the last row
            // raises without any field call having been made.
            for (py::ssize_t i = 0; i < n; ++i) {
              for (int c = 0; c < 3; ++c) Finite(x(i, c), "points");
            }
            {
              // A C++ field runs the loop without the lock. A field written in Python takes it
              // again for each point in CallPythonField, so it gains no parallelism here.
              py::gil_scoped_release release;
              for (py::ssize_t i = 0; i < n; ++i) {
                const double where[4] = {x(i, 0), x(i, 1), x(i, 2), time};
                double value[kMaxFieldComponents] = {};
                field.GetFieldValue(where, value);
                for (int c = 0; c < components; ++c) o(i, c) = value[c];
              }
            }
            return out;
          },
          py::arg("points"), py::arg("time") = 0.0,
          "The field at each row of an (N, 3) array of positions.")
      .def("DoesFieldChangeEnergy", &NkField::DoesFieldChangeEnergy)
      .def("HasGravity", &NkField::HasGravity);

  // Has no constructor for Python: it is there as the common base, so that an argument declared as
  // this class accepts both magnetic and electric fields.
  py::class_<NkElectroMagneticField, NkField>(m, "NkElectroMagneticField");

  // The second template argument is the class created for Python subclasses, through which the
  // library's virtual GetFieldValue calls reach Python.
  py::class_<NkMagneticField, PythonMagneticField, NkElectroMagneticField>(
      m, "NkMagneticField",
      "A magnetic field.  A Python subclass defines GetFieldValue(self, "
      "point, time) returning (Bx, By, Bz).")
      .def(py::init<>());

  py::class_<NkElectricField, PythonElectricField, NkElectroMagneticField>(
      m, "NkElectricField",
      "An electromagnetic field that changes the energy.  A Python subclass "
      "defines GetFieldValue(self, point, time) returning (Bx, By, Bz, Ex, "
      "Ey, Ez).")
      .def(py::init<>());
}

// Each class here is bound under a base registered by BindFieldBases, which has to run first.
// Scalars go through Finite, so a NaN or an infinity raises a ValueError naming the argument
// before a field is built. The objects made with new belong to their Python wrappers.
void BindAnalyticFields(py::module_& m) {
  // The two constructors are told apart by the number of arguments: one is a vector, three are
  // magnitude, theta and phi. A vector given as three separate numbers would therefore be taken as
  // a magnitude and two angles.
  py::class_<NkUniformMagField, NkMagneticField>(m, "NkUniformMagField")
      .def(py::init([](py::handle field) {
             return new NkUniformMagField(ToVector(field, "field"));
           }),
           py::arg("field"))
      .def(py::init([](double magnitude, double theta, double phi) {
             return new NkUniformMagField(Finite(magnitude, "magnitude"),
                                          Finite(theta, "theta"),
                                          Finite(phi, "phi"));
           }),
           py::arg("magnitude"), py::arg("theta"), py::arg("phi"))
      .def("GetConstantFieldValue",
           [](const NkUniformMagField& f) {
             return FromVector(f.GetConstantFieldValue());
           })
      .def("SetFieldValue", [](NkUniformMagField& f, py::handle field) {
        f.SetFieldValue(ToVector(field, "field"));
      }, py::arg("field"));

  py::class_<NkQuadrupoleMagField, NkMagneticField>(m, "NkQuadrupoleMagField")
      .def(py::init([](double gradient, py::handle centre) {
             // Without a centre the one-argument constructor is used; with one, the constructor
             // also wants a rotation, and the shared identity is passed by address. It is a
             // namespace-level object and so outlives the calls that use it.
             if (centre.is_none()) {
               return new NkQuadrupoleMagField(Finite(gradient, "gradient"));
             }
             return new NkQuadrupoleMagField(Finite(gradient, "gradient"),
                                             ToVector(centre, "centre"),
                                             &gUnrotated);
           }),
           py::arg("gradient"), py::arg("centre") = py::none());

  py::class_<NkLineCurrentMagField, NkMagneticField>(m, "NkLineCurrentMagField")
      .def(py::init([](double fieldConstant) {
             return new NkLineCurrentMagField(
                 Finite(fieldConstant, "field_constant"));
           }),
           py::arg("field_constant"));

  py::class_<NkDELPHIMagField, NkMagneticField>(m, "NkDELPHIMagField")
      .def(py::init<>());
  py::class_<NkHarmonicPolMagField, NkMagneticField>(m, "NkHarmonicPolMagField")
      .def(py::init<>());

  py::class_<NkUniformElectricField, NkElectricField>(m, "NkUniformElectricField")
      .def(py::init([](py::handle field) {
             return new NkUniformElectricField(ToVector(field, "field"));
           }),
           py::arg("field"))
      .def(py::init([](double magnitude, double theta, double phi) {
             return new NkUniformElectricField(Finite(magnitude, "magnitude"),
                                               Finite(theta, "theta"),
                                               Finite(phi, "phi"));
           }),
           py::arg("magnitude"), py::arg("theta"), py::arg("phi"));

  py::class_<NkUniformGravityField, NkField>(m, "NkUniformGravityField")
      .def(py::init([](py::handle acceleration) {
             // A plain number and a vector share one argument, so the type is tested here and not
             // by overloads. An integer counts as a number too; anything else goes to ToVector,
             // which reports what is wrong with it.
             if (py::isinstance<py::float_>(acceleration) ||
                 py::isinstance<py::int_>(acceleration)) {
               return new NkUniformGravityField(
                   Finite(acceleration.cast<double>(), "acceleration"));
             }
             return new NkUniformGravityField(
                 ToVector(acceleration, "acceleration"));
           }),
           py::arg("acceleration"));

  py::class_<NkCachedMagneticField, NkMagneticField>(
      m, "NkCachedMagneticField",
      "Reuses the wrapped field's last value within a distance (mm); keeps "
      "the wrapped field alive.  Not to be shared between threads.")
      .def(py::init([](py::handle field, double distance) {
             auto* wrapped = Required<NkMagneticField>(
                 field, "field", "a magnetic field (NkMagneticField)");
             // Finite has already refused NaN and infinities, so this test is left with negative
             // values. A distance of zero is accepted.
             if (!(Finite(distance, "distance") >= 0.0)) {
               throw py::value_error("distance: must not be negative");
             }
             // The wrapped field is passed as a pointer. keep_alive<1, 2> ties its Python object
             // (argument 2) to the new one (1), so a field made inside the call expression is not
             // deleted while the cache refers to it.
             return new NkCachedMagneticField(wrapped, distance);
           }),
           py::arg("field"), py::arg("distance"), py::keep_alive<1, 2>())
      .def("GetCallCount", &NkCachedMagneticField::GetCallCount)
      .def("GetEvaluationCount", &NkCachedMagneticField::GetEvaluationCount)
      .def("ReportStatistics", &NkCachedMagneticField::ReportStatistics);
}

// Field maps.
void BindFieldMaps(py::module_& m) {
  // Both enums are registered before anything that uses them. NkMappedMagField has kNone in a
  // default argument, which pybind11 converts to a Python object when the constructor is defined,
  // at import.
  py::enum_<NkFieldMapGeometry>(m, "NkFieldMapGeometry")
      .value("kCartesian", NkFieldMapGeometry::kCartesian)
      .value("kCylindrical", NkFieldMapGeometry::kCylindrical)
      .value("kCylindricalWithAzimuthal",
             NkFieldMapGeometry::kCylindricalWithAzimuthal);
  py::enum_<NkMapMirror>(m, "NkMapMirror")
      .value("kNone", NkMapMirror::kNone)
      .value("kNormalEven", NkMapMirror::kNormalEven)
      .value("kNormalOdd", NkMapMirror::kNormalOdd);

  py::class_<NkFieldMap>(m, "NkFieldMap",
                         "Field values on a regular grid; immutable, shared "
                         "by every field (and thread) that reads it.")
      .def_static(
          "Sample",
          [](py::handle field, NkFieldMapGeometry geometry, py::handle axes,
             bool singlePrecision) {
            const NkField* f = Required<NkField>(field, "field", "a field (NkField)");
            const std::vector<NkFieldMapAxis> grid = ToAxes(axes, geometry);
            NkFieldMapReport report;
            NkFieldMap* map = nullptr;
            {
              // The field may be a Python subclass, whose GetFieldValue takes the lock for each
              // node. Holding the lock here would not break that, but would stop other threads for
              // as long as the sampling takes.
              py::gil_scoped_release release;
              map = NkFieldMap::Sample(*f, geometry, grid.data(),
                                       singlePrecision, report);
            }
            if (map == nullptr) {
              // A value that is not finite is the field's doing; other failures are blamed on the
              // axes. The prefix tells the Python caller which argument to look at.
              const bool fieldFault =
                  report.GetProblem() == NkFieldMapReport::kNotFinite;
              throw py::value_error(std::string(fieldFault ? "field: " : "axes: ") +
                                    report.Text());
            }
            // A raw pointer returned under pybind11's default policy is owned by the Python
            // object, which deletes the map when it is collected.
            return map;
          },
          py::arg("field"), py::arg("geometry"), py::arg("axes"),
          py::arg("single_precision") = false,
          "Samples a field at every node: axes are (count, first, spacing) "
          "in mm for x, y, z (Cartesian) or r, z (cylindrical).")
      .def_static(
          "_FromArray",
          [](NkFieldMapGeometry geometry, py::handle axes, py::handle values,
             bool singlePrecision) {
            const std::vector<NkFieldMapAxis> grid = ToAxes(axes, geometry);
            // The C order is needed, not just convenient: ArrayField computes its index for it.
            // `in` also holds the converted copy, if one was made, for as long as in.data() is
            // used below.
            const auto in = py::array_t<double, py::array::c_style |
                                                    py::array::forcecast>::
                ensure(values);
            const int count = NkFieldMap::AxesOf(geometry);
            const int components = NkFieldMap::ComponentsOf(geometry);
            std::string shape;
            // The tests are ordered so that shape() is not asked of a null array or of one with
            // too few dimensions; the loop keeps this up by testing `fits` first. It still runs to
            // the end after a mismatch, to complete the text for the message: counts 3, 4, 5 in a
            // Cartesian map give "(3, 4, 5, 3)".
            bool fits = in && in.ndim() == count + 1 &&
                        in.shape(count) == components;
            for (int a = 0; a < count; ++a) {
              shape += std::to_string(grid[a].count) + ", ";
              fits = fits && in.shape(a) == grid[a].count;
            }
            if (!fits) {
              throw py::value_error(
                  "values: expected an array of shape (" + shape +
                  std::to_string(components) + "): " +
                  (geometry == NkFieldMapGeometry::kCartesian
                       ? "Bx, By, Bz at each (x, y, z) node"
                   : geometry == NkFieldMapGeometry::kCylindrical
                       ? "Br, Bz at each (r, z) node"
                       : "Br, Bz, Bphi at each (r, z) node"));
            }
            NkFieldMapReport report;
            NkFieldMap* map = nullptr;
            {
              py::gil_scoped_release release;
              // Lives just for the sampling and points into `grid` and `in`, both declared outside
              // this block. Going through Sample gives an array the same grid checks and the same
              // storage as a sampled field.
              const ArrayField field(geometry, grid.data(), in.data());
              map = NkFieldMap::Sample(field, geometry, grid.data(),
                                       singlePrecision, report);
            }
            if (map == nullptr) {
              const bool valueFault =
                  report.GetProblem() == NkFieldMapReport::kNotFinite;
              throw py::value_error(std::string(valueFault ? "values: " : "axes: ") +
                                    report.Text());
            }
            return map;
          },
          py::arg("geometry"), py::arg("axes"), py::arg("values"),
          py::arg("single_precision") = false)
      .def("Geometry", &NkFieldMap::Geometry)
      .def("AxisCount", &NkFieldMap::AxisCount)
      .def("ComponentCount", &NkFieldMap::ComponentCount)
      .def("Axis",
           [](const NkFieldMap& map, int i) {
             // Checked here so that a wrong index raises a ValueError; negative indices do not
             // count from the end as they do in a Python list.
             if (i < 0 || i >= map.AxisCount()) {
               throw py::value_error("axis: must be 0 to " +
                                     std::to_string(map.AxisCount() - 1));
             }
             const NkFieldMapAxis& a = map.Axis(i);
             return py::make_tuple(a.count, a.first, a.spacing);
           },
           py::arg("axis"), "(count, first, spacing) of one axis")
      .def("NodeCount", &NkFieldMap::NodeCount)
      .def("StorageBytes", &NkFieldMap::StorageBytes)
      .def("SinglePrecision", &NkFieldMap::SinglePrecision)
      .def("Values", [](const NkFieldMap& map) {
        // A flat array of node count times components, filled value by value as doubles whatever
        // precision the map stores. Changing it does not change the map.
        py::array_t<double> out(static_cast<py::ssize_t>(map.ValueCount()));
        auto o = out.mutable_unchecked<1>();
        for (std::size_t i = 0; i < map.ValueCount(); ++i) {
          o(static_cast<py::ssize_t>(i)) = map.Value(i);
        }
        return out;
      }, "A copy of the values, node after node, the last axis fastest.");
}

// The class has static methods and no constructor. Readers go through ReadMap and return a new
// map; writers return None, and a failure of either names the C++ function in the error's origin.
void BindFieldMapFile(py::module_& m) {
  py::class_<NkFieldMapFile>(
      m, "NkFieldMapFile",
      "Reads and writes field maps, as text (header: geometry, length-unit, "
      "field-unit; one row per node) or binary.  A file that cannot be read "
      "or written raises FieldError (code: the problem, message: file, line "
      "or byte and what is wrong).")
      .def_static(
          "Read",
          [](const std::string& path, bool single) {
            return ReadMap<&NkFieldMapFile::Read>("NkFieldMapFile::Read", path,
                                                  single);
          },
          py::arg("path"), py::arg("single_precision") = false)
      .def_static(
          "ReadText",
          [](const std::string& path, bool single) {
            return ReadMap<&NkFieldMapFile::ReadText>("NkFieldMapFile::ReadText",
                                                      path, single);
          },
          py::arg("path"), py::arg("single_precision") = false)
      .def_static(
          "ReadBinary",
          [](const std::string& path, bool single) {
            return ReadMap<&NkFieldMapFile::ReadBinary>(
                "NkFieldMapFile::ReadBinary", path, single);
          },
          py::arg("path"), py::arg("single_precision") = false)
      .def_static(
          "WriteText",
          [](py::handle map, const std::string& path,
             const std::string& lengthUnit, const std::string& fieldUnit) {
            const NkFieldMap* source =
                Required<NkFieldMap>(map, "map", "a field map (NkFieldMap)");
            RequirePath(path);
            NkFieldMapReport report;
            // The writer signals failure by returning false and explains it in `report`;
            // MapFileFailure turns that into an exception, so a normal return means the writer
            // reported success.
            if (!NkFieldMapFile::WriteText(*source, path, report, lengthUnit,
                                           fieldUnit)) {
              MapFileFailure("NkFieldMapFile::WriteText", report);
            }
          },
          py::arg("map"), py::arg("path"), py::arg("length_unit") = "mm",
          py::arg("field_unit") = "T")
      .def_static(
          "WriteBinary",
          [](py::handle map, const std::string& path) {
            const NkFieldMap* source =
                Required<NkFieldMap>(map, "map", "a field map (NkFieldMap)");
            RequirePath(path);
            NkFieldMapReport report;
            if (!NkFieldMapFile::WriteBinary(*source, path, report)) {
              MapFileFailure("NkFieldMapFile::WriteBinary", report);
            }
          },
          py::arg("map"), py::arg("path"));

  py::class_<NkMappedMagField, NkMagneticField>(
      m, "NkMappedMagField",
      "A magnetic field interpolated in a field map (kept alive), placed at "
      "an offset, scaled and mirrored per axis.")
      .def(py::init([](py::handle map, py::handle offset, double scale,
                       py::handle mirror) {
             // Placement is checked completely before the field is made, so a bad offset, scale or
             // mirror is reported ahead of a bad map.
             NkFieldMapPlacement placement;
             placement.offset = ToVector(offset, "offset");
             placement.scale = Finite(scale, "scale");
             if (!py::isinstance<py::sequence>(mirror) || py::len(mirror) != 3) {
               throw py::value_error("mirror: give three NkMapMirror values (x, y, z)");
             }
             const py::sequence mirrors = py::reinterpret_borrow<py::sequence>(mirror);
             for (int i = 0; i < 3; ++i) {
               placement.mirror[i] = ToMirror(mirrors[static_cast<size_t>(i)], i);
             }
             // The field refers to the map by pointer, and keep_alive<1, 2> keeps the map's Python
             // object as long as the field. Several fields can thus share one map, each with its
             // own offset, scale and mirrors.
             return new NkMappedMagField(
                 Required<NkFieldMap>(map, "map", "a field map (NkFieldMap)"),
                 placement, false);
           }),
           py::arg("map"), py::arg("offset") = py::make_tuple(0.0, 0.0, 0.0),
           py::arg("scale") = 1.0,
           py::arg("mirror") = py::make_tuple(NkMapMirror::kNone, NkMapMirror::kNone,
                                              NkMapMirror::kNone),
           py::keep_alive<1, 2>())
      .def("GetMap", &NkMappedMagField::GetMap,
           py::return_value_policy::reference_internal)
      .def("GetOffset", [](const NkMappedMagField& f) {
        return FromVector(f.GetPlacement().offset);
      })
      .def("GetScale", [](const NkMappedMagField& f) {
        return f.GetPlacement().scale;
      });
}

}  // namespace

// The order matters: the field classes need their bases from BindFieldBases, and BindFieldMapFile
// needs the mirror enum from BindFieldMaps for its default arguments. Registering them the other
// way round would fail when the module is imported.
void BindFields(py::module_& m) {
  BindFieldBases(m);
  BindAnalyticFields(m);
  BindFieldMaps(m);
  BindFieldMapFile(m);
}

}  // namespace nkpy
