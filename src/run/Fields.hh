#ifndef NKTRACK_FIELDS_HH
#define NKTRACK_FIELDS_HH

// Field classes of the tool itself: counting wrappers, which count every
// evaluation of the field they wrap, and the uniform E plus B field.

#include "fields/NkElectricField.hh"
#include "fields/NkField.hh"
#include "fields/NkMagneticField.hh"
#include "host/NkTypes.hh"

namespace nktrack {

// Counts the evaluations of the wrapped field into a counter of the
// caller's, then forwards.  Base is the field class the equation of motion
// expects (magnetic, electromagnetic or plain).  Neither the wrapped field
// nor the counter is owned.
template <class Base>
class CountingField : public Base {
 public:
  template <class... BaseArguments>
  CountingField(const NkField* wrapped, long* counter,
                BaseArguments... baseArguments)
      : Base(baseArguments...), fWrapped(wrapped), fCounter(counter) {}

  void GetFieldValue(const double point[4], double* field) const override {
    ++*fCounter;
    fWrapped->GetFieldValue(point, field);
  }
  bool DoesFieldChangeEnergy() const override {
    return fWrapped->DoesFieldChangeEnergy();
  }

 private:
  const NkField* fWrapped;
  long* fCounter;
};

using CountingMagneticField = CountingField<NkMagneticField>;
using CountingElectroMagneticField = CountingField<NkElectricField>;
using CountingPlainField = CountingField<NkField>;

// Uniform magnetic field B and electric field E together: slots 0-2 B,
// 3-5 E, in CLHEP units.
class UniformElectroMagneticField : public NkElectricField {
 public:
  UniformElectroMagneticField(const Hep3Vector& magnetic,
                              const Hep3Vector& electric)
      : fMagnetic(magnetic), fElectric(electric) {}
  void GetFieldValue(const double[4], double* field) const override {
    field[0] = fMagnetic.x();
    field[1] = fMagnetic.y();
    field[2] = fMagnetic.z();
    field[3] = fElectric.x();
    field[4] = fElectric.y();
    field[5] = fElectric.z();
  }

 private:
  Hep3Vector fMagnetic;
  Hep3Vector fElectric;
};

}  // namespace nktrack

#endif
