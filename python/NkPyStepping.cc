// Equations of motion, steppers, the driver, chord finders, field managers
// and NkFieldTrack.
//
// Ownership from Python: every object keeps alive the Python objects its
// C++ object points to (an equation its field, a stepper its equation, a
// driver its stepper, a manager its field and chord finder), so deleting
// one in Python never leaves another pointing at freed memory.  A chord
// finder owns its driver in C++: the driver given to it is adopted (its
// Python object stops deleting it and keeps the chord finder alive), and
// the chord finder keeps the driver's stepper alive.  A field manager made
// from Python belongs to Python: it leaves the registry at once, so that
// the registry's clean-up never deletes it behind Python's back.
// CreateChordFinder is not offered: it deletes the manager's own chord
// finder, which a Python name may still hold; build a new manager instead.
#include <pybind11/stl.h>

#include <memory>
#include <sstream>
#include <vector>

#include "NkPyCommon.hh"
#include "chord/NkChordFinder.hh"
#include "chord/NkChordFinderSaf.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkEqEMFieldWithEDM.hh"
#include "equations/NkEqEMFieldWithSpin.hh"
#include "equations/NkEqGravityField.hh"
#include "equations/NkEqMagElectricField.hh"
#include "equations/NkEquationOfMotion.hh"
#include "equations/NkErrorMag_UsualEqRhs.hh"
#include "equations/NkMag_EqRhs.hh"
#include "equations/NkMag_SpinEqRhs.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "equations/NkMonopoleEq.hh"
#include "fields/NkElectroMagneticField.hh"
#include "fields/NkMagneticField.hh"
#include "helix/NkCheckedHelixStepper.hh"
#include "helix/NkExactHelixStepper.hh"
#include "helix/NkHelixExplicitEuler.hh"
#include "helix/NkHelixHeum.hh"
#include "helix/NkHelixImplicitEuler.hh"
#include "helix/NkHelixMixedStepper.hh"
#include "helix/NkHelixSimpleRunge.hh"
#include "helix/NkMagHelicalStepper.hh"
#include "host/NkErrorPropagatorData.hh"
#include "management/NkFieldManager.hh"
#include "management/NkFieldManagerStore.hh"
#include "steppers/NkCashKarpRKF45.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkConstRK4.hh"
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedNystrom53.hh"
#include "steppers/NkEmbeddedRK32.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkEmbeddedRK78.hh"
#include "steppers/NkEmbeddedRungeKutta.hh"
#include "steppers/NkExplicitEuler.hh"
#include "steppers/NkImplicitEuler.hh"
#include "steppers/NkMagErrorStepper.hh"
#include "steppers/NkMagIntegratorStepper.hh"
#include "steppers/NkNystromRK4.hh"
#include "steppers/NkRKG3_Stepper.hh"
#include "steppers/NkSimpleHeum.hh"
#include "steppers/NkSimpleRunge.hh"
#include "track/NkFieldTrack.hh"

namespace nkpy {

namespace {

// These texts describe the accepted type and go, next to the argument name, into the checks made
// by Required and Optional. They are string literals, so the pointers stay valid for as long as
// the module is loaded; PlainEquation relies on that when it stores one inside a constructor
// lambda.
const char* const kAnyField = "a field (NkField)";
const char* const kMagneticField = "a magnetic field (NkMagneticField)";
const char* const kEmField =
    "an electromagnetic field (NkElectroMagneticField, e.g. "
    "NkUniformElectricField or any magnetic field)";
const char* const kAnyEquation = "an equation of motion (NkEquationOfMotion)";
// Names the classes bound through MagneticEquation. A further subclass of NkMag_EqRhs bound that
// way belongs in this text too, or the error message will hide a valid choice from the user.
const char* const kMagneticEquation =
    "a magnetic equation of motion (NkMag_EqRhs: NkMag_UsualEqRhs, "
    "NkErrorMag_UsualEqRhs or NkMag_SpinEqRhs)";
const char* const kStepper = "a stepper (NkMagIntegratorStepper)";
const char* const kDriver = "a driver (NkMagInt_Driver)";
const char* const kChordFinder = "a chord finder (NkChordFinder)";

// Deletes a Python-held object unless it was handed to a C++ owner, and
// holds the Python objects the C++ object points to until it is gone.
struct Owner {
  // Set by Adopt and not reset anywhere, so a driver can be handed over once in its life, even if
  // the chord finder that took it is gone.
  bool adopted = false;
  // Filled for chord finders only. A driver leaves it empty, because its stepper is held by the
  // keep_alive on its Python constructor.
  std::vector<py::object> anchors;
  template <class T>
  void operator()(T* object) {
    // The object goes first and the anchors after it, so that a destructor which still follows its
    // pointers finds the field or stepper alive. An adopted driver is skipped here, since its
    // chord finder deletes it and a second delete would corrupt the heap.
    if (!adopted) delete object;
    // The last shared_ptr may be dropped on a thread without the GIL, and releasing Python
    // references needs it. Clearing the vector here, under the lock, leaves nothing for the
    // vector's own destructor to release later, when the lock is no longer held.
    py::gil_scoped_acquire gil;
    anchors.clear();
  }
};

using DriverHolder = std::shared_ptr<NkMagInt_Driver>;
using ChordFinderHolder = std::shared_ptr<NkChordFinder>;

// The driver for a new chord finder, which will own it; refused when
// another chord finder has it already.
NkMagInt_Driver* Adopt(py::handle driver) {
  // The result is not used: the call is made for its type check, so that a wrong object is
  // reported by argument name before the cast below.
  Required<NkMagInt_Driver>(driver, "driver", kDriver);
  // This is another share of the holder inside the Python object, with the same control block. The
  // Owner found through it is therefore the very one that runs when Python lets go of the driver,
  // and setting its flag is enough to stop that delete.
  const DriverHolder holder = driver.cast<DriverHolder>();
  Owner* owner = std::get_deleter<Owner>(holder);
  // A null result means that the holder was built with some other deleter, so there is no flag
  // through which Python could give up ownership. Such a driver is refused just like one already
  // adopted. Example: the second NkChordFinder(d) for the same d raises ValueError.
  if (owner == nullptr || owner->adopted) {
    throw py::value_error(
        "driver: belongs to a chord finder already; build a new "
        "NkMagInt_Driver for each chord finder");
  }
  owner->adopted = true;
  // The raw pointer outlives this local share because the driver's Python object still has its
  // own.
  return holder.get();
}

// The chord finder of `Finder` from a driver: it owns the driver and keeps
// the driver's stepper alive.
template <class Finder>
std::shared_ptr<Finder> FinderFromDriver(NkMagInt_Driver* driver) {
  // None arrives as a null pointer and is turned back into None, so that the check in Adopt
  // reports it. For a real driver the cast finds the Python object already registered for that
  // address instead of making a new one, which gives Adopt the original holder.
  NkMagInt_Driver* adopted = Adopt(
      driver ? py::cast(driver, py::return_value_policy::reference)
             : py::none());
  Owner owner;
  // The driver's Python object holds the stepper too, but only while it exists, and the chord
  // finder may outlive it. The anchor covers that case. It is the stepper's own Python object,
  // whose keep_alive in turn holds the equation and, through that, the field.
  owner.anchors.push_back(py::cast(adopted->GetStepper(),
                                   py::return_value_policy::reference));
  return std::shared_ptr<Finder>(new Finder(adopted), std::move(owner));
}

// Builds a chord finder that makes its own driver. The typed field pointer matters for overload
// choice: an argument that is no magnetic field fails to convert, and pybind11 goes on to
// FinderFromOther. The stepper is a plain handle instead, so that a wrong one is reported by name
// here and not as a failed overload.
template <class Finder>
std::shared_ptr<Finder> FinderFromField(NkMagneticField* field,
                                        double stepMinimum, py::handle stepper) {
  Owner owner;
  // The field and the stepper are held by the deleter and not by keep_alive, so they last until
  // the chord finder itself has been deleted, whichever shared_ptr goes last. A stepper of None is
  // anchored as well, which does no harm.
  owner.anchors.push_back(py::cast(field, py::return_value_policy::reference));
  owner.anchors.push_back(py::reinterpret_borrow<py::object>(stepper));
  NkMagneticField* magnetic = field;
  auto* own = Optional<NkMagIntegratorStepper>(stepper, "stepper", kStepper);
  // Written as a negated comparison so that a value which compares false with everything is
  // refused along with zero and negative ones. The default of 0.01 passes; 0.0 raises ValueError
  // before anything is allocated.
  if (!(Finite(stepMinimum, "step_minimum") > 0.0)) {
    throw py::value_error("step_minimum: must be positive");
  }
  return std::shared_ptr<Finder>(new Finder(magnetic, stepMinimum, own),
                                 std::move(owner));
}

// A state array of kStateArrayLength slots from up to that many numbers.
struct State {
  // Zeroed, so that short input leaves defined values behind it: six numbers fill v[0] to v[5] and
  // every later slot reads 0. Callees can then be given the whole array without being told how
  // many numbers the caller supplied.
  double v[kStateArrayLength] = {};
};

// Lists, tuples and NumPy arrays count as sequences; a generator does not and is refused. An empty
// sequence is accepted and gives an all-zero state.
State ToState(py::handle values, const char* argument) {
  const std::string name(argument);
  if (!py::isinstance<py::sequence>(values)) {
    throw py::value_error(name + ": expected a sequence of up to " +
                          std::to_string(kStateArrayLength) + " numbers");
  }
  const py::sequence sequence = py::reinterpret_borrow<py::sequence>(values);
  // The length is tested before the copy because the loop below writes into a fixed array and has
  // no bound of its own.
  if (sequence.size() > static_cast<size_t>(kStateArrayLength)) {
    throw py::value_error(name + ": at most " +
                          std::to_string(kStateArrayLength) + " numbers, got " +
                          std::to_string(sequence.size()));
  }
  State state;
  for (size_t i = 0; i < sequence.size(); ++i) {
    state.v[i] = Finite(sequence[i].cast<double>(), argument);
  }
  return state;
}

// The result has kStateArrayLength entries however many numbers came in, so Python code must not
// expect it to match the length of its own input.
py::array_t<double> FromState(const double* values) {
  return FromArray(values, kStateArrayLength);
}

// Equations of the magnetic Lorentz force: (magnetic field).
template <class Equation, class Base = NkMag_EqRhs>
py::class_<Equation, Base> MagneticEquation(py::module_& m, const char* name) {
  // Base is the direct C++ parent, which gives Python the same isinstance relations and inherited
  // methods. The class object is returned so that the caller can chain further methods onto it, as
  // is done for the anomaly of NkMag_SpinEqRhs.
  py::class_<Equation, Base> c(m, name);
  // The field is taken as a bare handle so that a wrong type reaches Required and is reported by
  // argument name, instead of ending in pybind11's general list of signatures. In the keep_alive
  // below, 1 is the new equation and 2 the field.
  c.def(py::init([](py::handle field) {
          return new Equation(
              Required<NkMagneticField>(field, "field", kMagneticField));
        }),
        py::arg("field"), py::keep_alive<1, 2>());
  return c;
}

// For equations that derive directly from NkEquationOfMotion. FieldBase sets how wide a choice of
// fields is accepted, and the text in `what` has to agree with it.
template <class Equation, class FieldBase>
py::class_<Equation, NkEquationOfMotion> PlainEquation(py::module_& m,
                                                       const char* name,
                                                       const char* what) {
  py::class_<Equation, NkEquationOfMotion> c(m, name);
  // The lambda keeps a copy of the pointer, not of the text, and runs long after this function has
  // returned. `what` must therefore be a string that lives as long as the module, such as the
  // constants at the top.
  c.def(py::init([what](py::handle field) {
          return new Equation(Required<FieldBase>(field, "field", what));
        }),
        py::arg("field"), py::keep_alive<1, 2>());
  return c;
}

// Steppers for any equation: (equation, number_of_variables).
template <class Stepper, class Base>
void AnyEquationStepper(py::module_& m, const char* name) {
  // The equation may be of any kind, so its size is not known here and the caller gives the number
  // of variables. With an equation that integrates more than the default 6, such as one that
  // carries spin, the argument has to be passed explicitly.
  py::class_<Stepper, Base>(m, name).def(
      py::init([](py::handle equation, int variables) {
        return new Stepper(
            Required<NkEquationOfMotion>(equation, "equation", kAnyEquation),
            variables);
      }),
      py::arg("equation"), py::arg("number_of_variables") = 6,
      py::keep_alive<1, 2>());
}

// Steppers for the magnetic Lorentz force: (equation).
template <class Stepper, class Base>
void MagneticStepper(py::module_& m, const char* name) {
  // Stricter than AnyEquationStepper: an equation such as NkEqMagElectricField is an
  // NkEquationOfMotion but not an NkMag_EqRhs, so it is refused here. The number of variables is
  // not a choice for these steppers.
  py::class_<Stepper, Base>(m, name).def(
      py::init([](py::handle equation) {
        return new Stepper(
            Required<NkMag_EqRhs>(equation, "equation", kMagneticEquation));
      }),
      py::arg("equation"), py::keep_alive<1, 2>());
}

// The last constructor overload: anything else given as the first argument.
template <class Finder>
std::shared_ptr<Finder> FinderFromOther(py::handle other, py::args, py::kwargs) {
  // It accepts any first argument and throws in every case, so it must be registered after the
  // real constructors, which pybind11 tries in order of definition. Example: NkChordFinder(3) fits
  // neither a driver nor a field, and the message ends in "not from int".
  throw py::value_error(
      "driver or field: a chord finder is built from a driver "
      "(NkMagInt_Driver) or from a magnetic field (NkMagneticField) with "
      "step_minimum and stepper, not from " +
      py::str(py::type::handle_of(other).attr("__name__")).cast<std::string>());
}

// Returns its argument so that it can wrap the new expression. Both ways of making a manager in
// BindFieldManagers go through it, and a further one would have to as well, since Python's holder
// deletes the manager when its Python object dies.
NkFieldManager* Unregistered(NkFieldManager* manager) {
  NkFieldManagerStore::DeRegister(manager);
  return manager;
}

// Equations of motion.
void BindEquations(py::module_& m) {
  // pybind11 refuses a class whose base is not yet registered, so parents come before children
  // throughout. This class and NkMag_EqRhs get no constructor: Python can receive and pass them
  // but not create them directly.
  py::class_<NkEquationOfMotion>(m, "NkEquationOfMotion")
      .def("SetChargeMomentumMass",
           [](NkEquationOfMotion& e, double charge, double momentum,
              double mass) {
             e.SetChargeMomentumMass(Finite(charge, "charge"),
                                     Finite(momentum, "momentum"),
                                     Finite(mass, "mass"));
           },
           py::arg("charge"), py::arg("momentum"), py::arg("mass"))
      .def("RightHandSide",
           [](const NkEquationOfMotion& e, py::handle y) {
             const State state = ToState(y, "y");
             // Zeroed because the whole array is returned: an equation that writes only its first
             // six derivatives leaves 0 in the rest instead of stack contents.
             double dydx[kStateArrayLength] = {};
             e.RightHandSide(state.v, dydx);
             return FromState(dydx);
           },
           py::arg("y"))
      .def("GetField", &NkEquationOfMotion::GetField,
           py::return_value_policy::reference_internal);

  py::class_<NkMag_EqRhs, NkEquationOfMotion>(m, "NkMag_EqRhs")
      .def("GetCoefficient", &NkMag_EqRhs::GetCoefficient);
  MagneticEquation<NkMag_UsualEqRhs>(m, "NkMag_UsualEqRhs");
  // The base is named here because the default, NkMag_EqRhs, would skip a level. NkMag_UsualEqRhs
  // must already be bound, as it is on the line above.
  MagneticEquation<NkErrorMag_UsualEqRhs, NkMag_UsualEqRhs>(m, "NkErrorMag_UsualEqRhs");
  MagneticEquation<NkMag_SpinEqRhs>(m, "NkMag_SpinEqRhs")
      .def("SetAnomaly", &NkMag_SpinEqRhs::SetAnomaly, py::arg("anomaly"))
      .def("GetAnomaly", &NkMag_SpinEqRhs::GetAnomaly);

  PlainEquation<NkEqMagElectricField, NkElectroMagneticField>(
      m, "NkEqMagElectricField", kEmField);
  PlainEquation<NkEqEMFieldWithSpin, NkElectroMagneticField>(
      m, "NkEqEMFieldWithSpin", kEmField)
      .def("SetAnomaly", &NkEqEMFieldWithSpin::SetAnomaly, py::arg("anomaly"))
      .def("GetAnomaly", &NkEqEMFieldWithSpin::GetAnomaly);
  PlainEquation<NkEqEMFieldWithEDM, NkElectroMagneticField>(
      m, "NkEqEMFieldWithEDM", kEmField)
      .def("SetAnomaly", &NkEqEMFieldWithEDM::SetAnomaly, py::arg("anomaly"))
      .def("GetAnomaly", &NkEqEMFieldWithEDM::GetAnomaly)
      .def("SetEdmCoupling", &NkEqEMFieldWithEDM::SetEdmCoupling,
           py::arg("edm_coupling"))
      .def("GetEdmCoupling", &NkEqEMFieldWithEDM::GetEdmCoupling);
  PlainEquation<NkMonopoleEq, NkElectroMagneticField>(m, "NkMonopoleEq",
                                                      kEmField);
  // The only equation here that takes a plain NkField; the others in this group need an
  // electromagnetic one.
  PlainEquation<NkEqGravityField, NkField>(m, "NkEqGravityField", kAnyField);
}

// Steppers.
void BindSteppers(py::module_& m) {
  py::class_<NkMagIntegratorStepper>(m, "NkMagIntegratorStepper")
      .def("Stepper",
           [](NkMagIntegratorStepper& s, py::handle y, py::handle dydx,
              double h) {
             const State in = ToState(y, "y");
             // The derivatives are not worked out here. They must belong to the same y, and
             // RightHandSide(y) returns them in the form expected, so a step from Python is d =
             // s.RightHandSide(y) followed by s.Stepper(y, d, h).
             const State derivatives = ToState(dydx, "dydx");
             double out[kStateArrayLength] = {};
             double error[kStateArrayLength] = {};
             // The results go to arrays separate from the input, so y is unchanged and a caller
             // can repeat the step with another h when the error is too large.
             s.Stepper(in.v, derivatives.v, Finite(h, "h"), out, error);
             return py::make_tuple(FromState(out), FromState(error));
           },
           py::arg("y"), py::arg("dydx"), py::arg("h"),
           "One step of length h: (y_out, y_error).")
      .def("RightHandSide",
           [](NkMagIntegratorStepper& s, py::handle y) {
             const State state = ToState(y, "y");
             double dydx[kStateArrayLength] = {};
             s.RightHandSide(state.v, dydx);
             return FromState(dydx);
           },
           py::arg("y"))
      .def("DistChord", &NkMagIntegratorStepper::DistChord)
      .def("IntegratorOrder", &NkMagIntegratorStepper::IntegratorOrder)
      .def("GetNumberOfVariables", &NkMagIntegratorStepper::GetNumberOfVariables)
      .def("GetNumberOfStateVariables",
           &NkMagIntegratorStepper::GetNumberOfStateVariables)
      .def("GetEquationOfMotion", &NkMagIntegratorStepper::GetEquationOfMotion,
           py::return_value_policy::reference_internal);

  // Bound without constructors or methods of their own, these two only serve as parents for the
  // steppers below and must precede them.
  py::class_<NkMagErrorStepper, NkMagIntegratorStepper>(m, "NkMagErrorStepper");
  py::class_<NkMagHelicalStepper, NkMagIntegratorStepper>(m,
                                                          "NkMagHelicalStepper");
  AnyEquationStepper<NkClassicalRK4, NkMagErrorStepper>(m, "NkClassicalRK4");
  AnyEquationStepper<NkSimpleHeum, NkMagErrorStepper>(m, "NkSimpleHeum");
  AnyEquationStepper<NkSimpleRunge, NkMagErrorStepper>(m, "NkSimpleRunge");
  AnyEquationStepper<NkImplicitEuler, NkMagErrorStepper>(m, "NkImplicitEuler");
  AnyEquationStepper<NkExplicitEuler, NkMagErrorStepper>(m, "NkExplicitEuler");
  // Written out because of its third constructor argument, which AnyEquationStepper does not pass
  // on. The same reason applies to the other steppers below that are not bound through a helper.
  py::class_<NkCashKarpRKF45, NkMagIntegratorStepper>(m, "NkCashKarpRKF45")
      .def(py::init([](py::handle equation, int variables, bool auxiliary) {
             return new NkCashKarpRKF45(
                 Required<NkEquationOfMotion>(equation, "equation", kAnyEquation),
                 variables, auxiliary);
           }),
           py::arg("equation"), py::arg("number_of_variables") = 6,
           py::arg("with_auxiliary") = true, py::keep_alive<1, 2>());
  py::class_<NkEmbeddedRungeKutta, NkMagIntegratorStepper>(
      m, "NkEmbeddedRungeKutta");
  AnyEquationStepper<NkEmbeddedRK32, NkEmbeddedRungeKutta>(m, "NkEmbeddedRK32");
  AnyEquationStepper<NkEmbeddedRK54, NkEmbeddedRungeKutta>(m, "NkEmbeddedRK54");
  AnyEquationStepper<NkEmbeddedRK78, NkEmbeddedRungeKutta>(m, "NkEmbeddedRK78");
  MagneticStepper<NkEmbeddedNystrom43, NkMagIntegratorStepper>(
      m, "NkEmbeddedNystrom43");
  MagneticStepper<NkEmbeddedNystrom53, NkMagIntegratorStepper>(
      m, "NkEmbeddedNystrom53");
  MagneticStepper<NkRKG3_Stepper, NkMagIntegratorStepper>(m, "NkRKG3_Stepper");
  py::class_<NkNystromRK4, NkMagIntegratorStepper>(m, "NkNystromRK4")
      .def(py::init([](py::handle equation, double distance) {
             return new NkNystromRK4(
                 Required<NkMag_EqRhs>(equation, "equation", kMagneticEquation),
                 Finite(distance, "cache_distance"));
           }),
           py::arg("equation"), py::arg("cache_distance") = 0.0,
           py::keep_alive<1, 2>());
  // Fits neither helper: it needs a magnetic equation and also a count. That count is of state
  // variables and defaults to 12, not to the 6 used for number_of_variables elsewhere, so the two
  // must not be mixed up.
  py::class_<NkConstRK4, NkMagErrorStepper>(m, "NkConstRK4")
      .def(py::init([](py::handle equation, int variables) {
             return new NkConstRK4(
                 Required<NkMag_EqRhs>(equation, "equation", kMagneticEquation),
                 variables);
           }),
           py::arg("equation"), py::arg("number_of_state_variables") = 12,
           py::keep_alive<1, 2>());
  MagneticStepper<NkHelixExplicitEuler, NkMagHelicalStepper>(
      m, "NkHelixExplicitEuler");
  MagneticStepper<NkHelixImplicitEuler, NkMagHelicalStepper>(
      m, "NkHelixImplicitEuler");
  MagneticStepper<NkHelixSimpleRunge, NkMagHelicalStepper>(m,
                                                          "NkHelixSimpleRunge");
  MagneticStepper<NkHelixHeum, NkMagHelicalStepper>(m, "NkHelixHeum");
  MagneticStepper<NkExactHelixStepper, NkMagHelicalStepper>(
      m, "NkExactHelixStepper");
  // Its base is the general stepper and not NkMagHelicalStepper, so Python's isinstance test for a
  // helical stepper is false for it although it is a helix stepper by name.
  MagneticStepper<NkCheckedHelixStepper, NkMagIntegratorStepper>(
      m, "NkCheckedHelixStepper");
  py::class_<NkHelixMixedStepper, NkMagHelicalStepper>(m, "NkHelixMixedStepper")
      .def(py::init([](py::handle equation, int stepperNumber) {
             return new NkHelixMixedStepper(
                 Required<NkMag_EqRhs>(equation, "equation", kMagneticEquation),
                 stepperNumber);
           }),
           py::arg("equation"), py::arg("stepper_number") = 4,
           py::keep_alive<1, 2>());
}

// The driver.
void BindDriver(py::module_& m) {
  // The shared_ptr holder is what makes adoption possible: Adopt reaches the Owner through it.
  // With pybind11's default unique_ptr holder there would be no deleter flag to set.
  py::class_<NkMagInt_Driver, DriverHolder>(
      m, "NkMagInt_Driver",
      "Adaptive integration with one stepper (kept alive).  A chord finder "
      "built from it owns it.")
      .def(py::init([](double minimumStep, py::handle stepper, int components,
                       int verbosity) {
             auto* s = Required<NkMagIntegratorStepper>(stepper, "stepper",
                                                        kStepper);
             // Zero, negative and unordered values are all refused before the driver is allocated.
             if (!(Finite(minimumStep, "minimum_step") > 0.0)) {
               throw py::value_error("minimum_step: must be positive");
             }
             // The Owner has to be given explicitly. If the factory returned a bare pointer,
             // pybind11 would wrap it with the default deleter, and Adopt would then turn down
             // every driver. In the keep_alive below, 3 is the stepper, the second argument after
             // self.
             return DriverHolder(
                 new NkMagInt_Driver(minimumStep, s, components, verbosity),
                 Owner());
           }),
           py::arg("minimum_step"), py::arg("stepper"),
           py::arg("number_of_components") = 6,
           py::arg("statistics_verbosity") = 0, py::keep_alive<1, 3>())
      .def("AccurateAdvance",
           [](NkMagInt_Driver& d, NkFieldTrack& track, double hstep,
              double eps, double hinitial) {
             // The results are dropped, as the calls serve only as checks. They run before the
             // advance so that a bad number is refused while the track is still untouched.
             Finite(hstep, "hstep");
             Finite(eps, "eps");
             Finite(hinitial, "hinitial");
             // Other Python threads may run during the integration. The track is changed in place,
             // so no other thread may use it until the call returns. The lock is taken again when
             // this scope ends, before the result is turned into a Python bool.
             py::gil_scoped_release release;
             return d.AccurateAdvance(track, hstep, eps, hinitial);
           },
           py::arg("track"), py::arg("hstep"), py::arg("eps"),
           py::arg("hinitial") = 0.0)
      .def("GetStepper", &NkMagInt_Driver::GetStepper,
           py::return_value_policy::reference_internal)
      .def("GetMinimumStep", &NkMagInt_Driver::GetMinimumStep)
      .def("GetMaxNumberOfSteps", &NkMagInt_Driver::GetMaxNumberOfSteps)
      .def("GetNumberOfVariables", &NkMagInt_Driver::GetNumberOfVariables)
      .def("GetSafety", &NkMagInt_Driver::GetSafety)
      .def("SetHoldMomentumMagnitude", &NkMagInt_Driver::SetHoldMomentumMagnitude,
           py::arg("hold"))
      .def("DoesHoldMomentumMagnitude",
           &NkMagInt_Driver::DoesHoldMomentumMagnitude)
      .def("IsEnergyConserving", &NkMagInt_Driver::IsEnergyConserving)
      .def("GetVerboseLevel", &NkMagInt_Driver::GetVerboseLevel)
      .def("SetVerboseLevel", &NkMagInt_Driver::SetVerboseLevel,
           py::arg("level"));
}

// Chord finders.
void BindChordFinders(py::module_& m) {
  // The order of the constructors matters: driver, field, then the catch-all. On the driver one,
  // keep_alive<2, 1> runs the opposite way to the others in this code: the driver's Python object
  // (2) holds the chord finder (1), because the chord finder owns the C++ driver and its end would
  // leave that Python object with a dangling pointer.
  py::class_<NkChordFinder, ChordFinderHolder>(
      m, "NkChordFinder",
      "Chord-limited steps.  From a driver: owns it (the driver's Python "
      "object keeps the chord finder alive).  From a magnetic field: builds "
      "its own equation and driver (and NkClassicalRK4 without a stepper).")
      .def(py::init(&FinderFromDriver<NkChordFinder>), py::arg("driver"),
           py::keep_alive<2, 1>())
      .def(py::init(&FinderFromField<NkChordFinder>), py::arg("field"),
           py::arg("step_minimum") = 1.0e-2, py::arg("stepper") = py::none())
      .def(py::init(&FinderFromOther<NkChordFinder>), py::arg("driver_or_field"))
      .def("AdvanceChordLimited",
           [](NkChordFinder& c, NkFieldTrack& track, double step, double eps,
              py::handle safetyOrigin, double safetyRadius) {
             Finite(step, "step");
             Finite(eps, "eps");
             // Reads a Python object, so it has to happen before the GIL is released. Afterwards
             // only the C++ copy in origin is used.
             const Hep3Vector origin = ToVector(safetyOrigin, "safety_origin");
             Finite(safetyRadius, "safety_radius");
             py::gil_scoped_release release;
             return c.AdvanceChordLimited(track, step, eps, origin,
                                          safetyRadius);
           },
           py::arg("track"), py::arg("step"), py::arg("eps"),
           py::arg("safety_origin") = py::make_tuple(0.0, 0.0, 0.0),
           py::arg("safety_radius") = 0.0,
           "Advances the track in place; returns the length advanced.")
      .def("GetDeltaChord", &NkChordFinder::GetDeltaChord)
      .def("SetDeltaChord",
           [](NkChordFinder& c, double delta) {
             c.SetDeltaChord(Finite(delta, "delta_chord"));
           },
           py::arg("delta_chord"))
      .def("ResetStepEstimate", &NkChordFinder::ResetStepEstimate)
      .def("SetHoldMomentumMagnitude", &NkChordFinder::SetHoldMomentumMagnitude,
           py::arg("hold"))
      .def("DoesHoldMomentumMagnitude",
           &NkChordFinder::DoesHoldMomentumMagnitude)
      .def("GetDriver", &NkChordFinder::GetDriver,
           py::return_value_policy::reference_internal)
      .def("GetNoCalls", &NkChordFinder::GetNoCalls)
      .def("GetTotalNoTrials", &NkChordFinder::GetTotalNoTrials)
      .def("GetUnconstrainedStepEstimate",
           &NkChordFinder::GetUnconstrainedStepEstimate)
      .def("PrintStatistics", &NkChordFinder::PrintStatistics);
  // The holder is a shared_ptr here as well, because pybind11 requires a derived class to use the
  // same kind of holder as its base. The constructors are listed again so that the templates build
  // an NkChordFinderSaf, with the same adoption and anchors as for the base.
  py::class_<NkChordFinderSaf, NkChordFinder,
             std::shared_ptr<NkChordFinderSaf>>(
      m, "NkChordFinderSaf")
      .def(py::init(&FinderFromDriver<NkChordFinderSaf>), py::arg("driver"),
           py::keep_alive<2, 1>())
      .def(py::init(&FinderFromField<NkChordFinderSaf>), py::arg("field"),
           py::arg("step_minimum") = 1.0e-2, py::arg("stepper") = py::none())
      .def(py::init(&FinderFromOther<NkChordFinderSaf>),
           py::arg("driver_or_field"));
}

// Field managers.
void BindFieldManagers(py::module_& m) {
  // No holder is named, so Python owns the manager through a unique_ptr and deletes it with the
  // Python object.
  py::class_<NkFieldManager>(
      m, "NkFieldManager",
      "A field with its chord finder and accuracy parameters.  Made from "
      "Python, it is Python's: it is not in the registry of managers.")
      .def(py::init([](py::handle field, py::handle chordFinder,
                       bool changesEnergy) {
             // Both pointers may be absent, and keep_alive does nothing for None.
             // NkFieldManager(field) without a chord finder passes a null one and does not build
             // any; WithOwnChordFinder is the way to get that, which is why it is a separate
             // static function.
             return Unregistered(new NkFieldManager(
                 Optional<NkField>(field, "field", kAnyField),
                 Optional<NkChordFinder>(chordFinder, "chord_finder",
                                         kChordFinder),
                 changesEnergy));
           }),
           py::arg("field") = py::none(), py::arg("chord_finder") = py::none(),
           py::arg("field_changes_energy") = false, py::keep_alive<1, 2>(),
           py::keep_alive<1, 3>())
      .def_static("WithOwnChordFinder",
                  [](py::handle field) {
                    // For a static function index 0 is the returned manager and 1 the field, hence
                    // keep_alive<0, 1> where the constructor uses <1, 2>. Python takes ownership
                    // of the returned pointer by pybind11's default policy.
                    return Unregistered(new NkFieldManager(
                        Required<NkMagneticField>(field, "field",
                                                  kMagneticField)));
                  },
                  py::arg("field"), py::keep_alive<0, 1>(),
                  "A manager that builds and owns its chord finder.")
      .def("GetChordFinder", &NkFieldManager::GetChordFinder,
           py::return_value_policy::reference_internal)
      .def("GetDetectorField", &NkFieldManager::GetDetectorField,
           py::return_value_policy::reference_internal)
      .def("SetDetectorField",
           [](NkFieldManager& f, py::handle field) {
             // Each call adds the new field to those the manager keeps alive, and earlier ones are
             // not let go until the manager itself dies. Swapping fields often on a long-lived
             // manager therefore keeps them all in memory.
             return f.SetDetectorField(
                 Optional<NkField>(field, "field", kAnyField));
           },
           py::arg("field"), py::keep_alive<1, 2>())
      .def("DoesFieldChangeEnergy", &NkFieldManager::DoesFieldChangeEnergy)
      .def("SetHoldMomentumMagnitude", &NkFieldManager::SetHoldMomentumMagnitude,
           py::arg("hold"))
      .def("GetHoldMomentumMagnitude", &NkFieldManager::GetHoldMomentumMagnitude)
      .def("IsHoldMomentumMagnitudeRequested",
           &NkFieldManager::IsHoldMomentumMagnitudeRequested)
      .def("DoesHoldMomentumMagnitude",
           &NkFieldManager::DoesHoldMomentumMagnitude)
      .def("GetDeltaOneStep", &NkFieldManager::GetDeltaOneStep)
      .def("GetDeltaIntersection", &NkFieldManager::GetDeltaIntersection)
      .def("GetEpsilonMin", &NkFieldManager::GetEpsilonMin)
      .def("GetEpsilonMax", &NkFieldManager::GetEpsilonMax)
      .def("SetDeltaOneStep", &NkFieldManager::SetDeltaOneStep, py::arg("delta"))
      .def("SetDeltaIntersection", &NkFieldManager::SetDeltaIntersection,
           py::arg("delta"))
      .def("SetEpsilonMin", &NkFieldManager::SetEpsilonMin, py::arg("epsilon"))
      .def("SetEpsilonMax", &NkFieldManager::SetEpsilonMax, py::arg("epsilon"));
}

// The propagation mode of the calling thread (2: backwards, which
// NkErrorMag_UsualEqRhs follows); the library keeps the object.
void BindPropagationMode(py::module_& m) {
  // The nodelete holder and the reference policy both say that Python does not own the object:
  // dropping the Python name leaves it in place for the library.
  py::class_<NkErrorPropagatorData,
             std::unique_ptr<NkErrorPropagatorData, py::nodelete>>(
      m, "NkErrorPropagatorData")
      .def_static("GetErrorPropagatorData",
                  &NkErrorPropagatorData::GetErrorPropagatorData,
                  py::return_value_policy::reference)
      .def("GetMode", &NkErrorPropagatorData::GetMode)
      .def(
          "SetMode",
          [](NkErrorPropagatorData& data, int mode) {
            // Tested before the data is touched, so the old mode stays in force after a refused
            // one. SetMode(3), for instance, raises ValueError.
            if (!NkErrorPropagatorData::IsMode(mode)) {
              throw py::value_error("SetMode: mode " + std::to_string(mode) +
                                    " is not 0 (none), 1 (forwards) or 2 (backwards)");
            }
            data.SetMode(mode);
          },
          py::arg("mode"));
}

// The track state.
void BindFieldTrack(py::module_& m) {
  py::class_<NkFieldTrack>(m, "NkFieldTrack",
                           "The state of one particle: position (mm), "
                           "momentum (MeV), energy, times, spin.")
      .def(py::init([](py::handle position, double labTime,
                       py::handle direction, double kineticEnergy,
                       double restMass, double charge, py::handle spin,
                       double magneticMoment, double curveLength) {
             // Converted first, since it must be tested before it is used. Only a squared length
             // of exactly zero is refused; (0, 0, 2) passes and is handed on with its length of 2.
             // A vector as tiny as (1e-200, 0, 0) is refused too, because its square underflows to
             // zero.
             const Hep3Vector u = ToVector(direction, "direction");
             if (u.mag2() == 0.0) {
               throw py::value_error("direction: must not be the zero vector");
             }
             // Zero is allowed, both for a particle at rest and, in the next test, for a massless
             // one. Since the two values are checked here, they are passed to the constructor
             // below without another check.
             if (!(Finite(kineticEnergy, "kinetic_energy") >= 0.0)) {
               throw py::value_error("kinetic_energy: must not be negative");
             }
             if (!(Finite(restMass, "rest_mass") >= 0.0)) {
               throw py::value_error("rest_mass: must not be negative");
             }
             // The remaining checks sit in the argument list and all finish before the constructor
             // starts, so bad input cannot leave a half-built track. C++ does not fix their order,
             // so with several bad arguments it is open which one the error names.
             return new NkFieldTrack(
                 ToVector(position, "position"), Finite(labTime, "lab_time"),
                 u, kineticEnergy, restMass, Finite(charge, "charge"),
                 ToVector(spin, "spin"), Finite(magneticMoment, "magnetic_moment"),
                 Finite(curveLength, "curve_length"));
           }),
           py::arg("position"), py::arg("lab_time"), py::arg("direction"),
           py::arg("kinetic_energy"), py::arg("rest_mass"), py::arg("charge"),
           py::arg("spin") = py::make_tuple(0.0, 0.0, 0.0),
           py::arg("magnetic_moment") = 0.0, py::arg("curve_length") = 0.0)
      .def("__copy__", [](const NkFieldTrack& t) { return NkFieldTrack(t); })
      .def("copy", [](const NkFieldTrack& t) { return NkFieldTrack(t); })
      .def("__repr__",
           [](const NkFieldTrack& t) {
             // Uses the library's own stream output, so the Python text follows any change made to
             // that operator.
             std::ostringstream text;
             text << "NkFieldTrack" << t;
             return text.str();
           })
      .def("SetChargeAndMoments", &NkFieldTrack::SetChargeAndMoments,
           py::arg("charge"), py::arg("magnetic_moment") = kNkNotSet,
           py::arg("electric_moment") = kNkNotSet,
           py::arg("monopole_charge") = kNkNotSet)
      .def("LoadFromArray",
           [](NkFieldTrack& t, py::handle values, int variables) {
             // The padded array is passed, not the caller's sequence, so LoadFromArray finds zeros
             // in the slots for which no number was given.
             const State state = ToState(values, "values");
             t.LoadFromArray(state.v, variables);
           },
           py::arg("values"), py::arg("number_of_variables"))
      .def("StoreToArray",
           [](const NkFieldTrack& t) {
             double values[kStateArrayLength];
             t.StoreToArray(values);
             return FromState(values);
           })
      .def("GetPosition",
           [](const NkFieldTrack& t) { return FromVector(t.GetPosition()); })
      .def("GetMomentum",
           [](const NkFieldTrack& t) { return FromVector(t.GetMomentum()); })
      .def("GetMomentumDirection",
           [](const NkFieldTrack& t) {
             return FromVector(t.GetMomentumDirection());
           })
      .def("GetSpinVector",
           [](const NkFieldTrack& t) { return FromVector(t.GetSpinVector()); })
      .def("GetCurveLength", &NkFieldTrack::GetCurveLength)
      .def("SetCurveLength", &NkFieldTrack::SetCurveLength, py::arg("s"))
      .def("GetKineticEnergy", &NkFieldTrack::GetKineticEnergy)
      .def("GetRestMass", &NkFieldTrack::GetRestMass)
      .def("GetLabTime", &NkFieldTrack::GetLabTime)
      .def("GetProperTime", &NkFieldTrack::GetProperTime)
      .def("GetCharge", &NkFieldTrack::GetCharge)
      .def("GetMagneticMoment", &NkFieldTrack::GetMagneticMoment)
      .def("GetElectricMoment", &NkFieldTrack::GetElectricMoment)
      .def("GetMonopoleCharge", &NkFieldTrack::GetMonopoleCharge);
}

}  // namespace

// Call it once per module, as pybind11 throws when a type is registered twice. Every base class
// named in these functions is bound earlier in the same function, so none of them depends on
// another for its parents.
void BindStepping(py::module_& m) {
  BindEquations(m);
  BindSteppers(m);
  BindDriver(m);
  BindChordFinders(m);
  BindFieldManagers(m);
  BindPropagationMode(m);
  BindFieldTrack(m);
}

}  // namespace nkpy
