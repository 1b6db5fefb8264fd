#ifndef NK_EQUATIONOFMOTION_HH
#define NK_EQUATIONOFMOTION_HH

#include "fields/NkField.hh"

// Right-hand side of an equation of motion along the path length s:
// dy/ds = f(y, field), with y an integration state array (slots as in
// track/NkFieldTrack.hh) and field the value at (y[0], y[1], y[2], y[7]).
// An equation writes only its own derivative slots.  The field is not owned.
// Built without a field (a fatal report), it sees a zero field rather than
// following a null pointer, should the host carry on.
class NkEquationOfMotion {
 public:
  explicit NkEquationOfMotion(NkField* field);
  virtual ~NkEquationOfMotion();

  virtual void EvaluateRhsGivenB(const double y[], const double field[],
                                 double dydx[]) const = 0;
  // Charge in units of eplus, momentum magnitude and mass in MeV.
  virtual void SetChargeMomentumMass(double particleCharge, double momentum,
                                     double particleMass) = 0;
  // True for an equation that writes the spin's derivative (slots 9-11):
  // a stepper that integrates position and momentum only refuses it.
  virtual bool MovesSpin() const { return false; }
  // False for an equation that does not write the derivatives of the
  // times of flight (slots 7 and 8): a stepper that would integrate them
  // refuses it, since the times would not move.
  virtual bool WritesTimesOfFlight() const { return true; }

  // Field at (y[0], y[1], y[2], y[7]), then the derivatives.
  void RightHandSide(const double y[], double dydx[]) const {
    // Zeroed because a field writes only the slots of its kind: an
    // electromagnetic equation given a purely magnetic field reads E = 0.
    double field[kMaxFieldComponents] = {};
    EvaluateRhsReturnB(y, dydx, field);
  }

  // As RightHandSide, with the field value written into the caller's array
  // (room for kMaxFieldComponents doubles).
  void EvaluateRhsReturnB(const double y[], double dydx[],
                          double field[]) const {
    const double point[4] = {y[0], y[1], y[2], y[7]};
    GetFieldValue(point, field);
    EvaluateRhsGivenB(y, field, dydx);
  }

  void GetFieldValue(const double point[4], double field[]) const {
    ++fFieldEvaluations;
    if (fField) {
      fField->GetFieldValue(point, field);
    } else {
      for (int i = 0; i < kMaxFieldComponents; ++i) field[i] = 0.0;
    }
  }
  NkField* GetField() const { return fField; }
  // Field lookups made so far (every stepper, driver and chord finder asks
  // through GetFieldValue): the difference over a search is what it cost.
  // Like the equation's particle, it belongs to the one thread using it.
  long GetFieldEvaluationCount() const { return fFieldEvaluations; }

 private:
  NkField* fField;
  mutable long fFieldEvaluations = 0;
};

#endif
