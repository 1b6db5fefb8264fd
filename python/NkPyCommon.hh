#ifndef NK_PY_COMMON_HH
#define NK_PY_COMMON_HH

// Helpers shared by the parts of the nkfield module: three-vectors in and
// out, arguments checked with a ValueError that names them, and the fatal
// report of the library as a C++ exception that becomes nkfield.FieldError.

#include <pybind11/pybind11.h>
#include <pybind11/numpy.h>

#include <stdexcept>
#include <string>

#include "host/NkTypes.hh"

namespace nkpy {

namespace py = pybind11;

// A fatal report of the library (or a track that stopped): turned into
// nkfield.FieldError(origin, code, message) on its way to Python.
class FieldFailure : public std::runtime_error {
 public:
  FieldFailure(std::string origin, std::string code, const std::string& message)
      : std::runtime_error(message),
        fOrigin(std::move(origin)),
        fCode(std::move(code)) {}
  const std::string& Origin() const { return fOrigin; }
  const std::string& Code() const { return fCode; }

 private:
  std::string fOrigin;
  std::string fCode;
};

// A sequence of three numbers (a tuple, a list, a numpy array of shape
// (3,)); ValueError naming `argument` otherwise, and for a component that
// is not finite when `finite` is asked.
Hep3Vector ToVector(py::handle value, const char* argument, bool finite = true);

// A finite number; ValueError naming `argument` otherwise.
double Finite(double value, const char* argument);

// A numpy array of three doubles.
py::array_t<double> FromVector(const Hep3Vector& v);
py::array_t<double> FromArray(const double* values, int count);

// The object as a T, which must not be None; ValueError naming the
// argument and what it must be otherwise.
template <class T>
T* Required(py::handle value, const char* argument, const char* what) {
  if (value.is_none()) {
    throw py::value_error(std::string(argument) + ": None is not " + what);
  }
  try {
    return value.cast<T*>();
  } catch (const py::cast_error&) {
    throw py::value_error(
        std::string(argument) + ": must be " + what + ", not " +
        py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
  }
}

// The same, None allowed (null).
template <class T>
T* Optional(py::handle value, const char* argument, const char* what) {
  if (value.is_none()) return nullptr;
  return Required<T>(value, argument, what);
}

// Makes `nurse` keep `patient` alive (both Python objects).
inline void KeepAlive(py::handle nurse, py::handle patient) {
  if (!patient.is_none()) py::detail::keep_alive_impl(nurse, patient);
}

void BindFields(py::module_& m);
void BindStepping(py::module_& m);
void BindTracking(py::module_& m);
void BindCrossing(py::module_& m);

}  // namespace nkpy

#endif
