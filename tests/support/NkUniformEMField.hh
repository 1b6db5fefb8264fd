#ifndef NK_UNIFORMEMFIELD_TEST_HH
#define NK_UNIFORMEMFIELD_TEST_HH

#include "fields/NkElectricField.hh"
#include "host/NkTypes.hh"

namespace nktest {

// Constant B (slots 0-2) and E (slots 3-5) together, for the tests of the
// electromagnetic equations.
class UniformEMField : public NkElectricField {
 public:
  UniformEMField(const Hep3Vector& magnetic, const Hep3Vector& electric)
      : fB(magnetic), fE(electric) {}
  void GetFieldValue(const double point[4], double* field) const override;

 private:
  Hep3Vector fB;
  Hep3Vector fE;
};

}  // namespace nktest

#endif
