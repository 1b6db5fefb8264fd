/*
 * Defines the coefficient tables that a stepper's record points to, each triangle packed row by
 * row and each weight array indexed by stage.
 */
#include "steppers/NkStepFieldRecord.hh"

const double NkStepFieldRecord::kClassicalA[6] = {0.5, 0.0, 0.5,
                                                  0.0, 0.0, 1.0};
const double NkStepFieldRecord::kClassicalB[4] = {1.0 / 6.0, 1.0 / 3.0,
                                                  1.0 / 3.0, 1.0 / 6.0};
const double NkStepFieldRecord::kNystromA[6] = {0.5, 0.0, 0.5, 0.0, 0.0, 1.0};
const double NkStepFieldRecord::kNystromB[4] = {1.0 / 6.0, 1.0 / 3.0,
                                                1.0 / 3.0, 1.0 / 6.0};
const double NkStepFieldRecord::kNystromBBar[4] = {1.0 / 6.0, 1.0 / 6.0,
                                                   1.0 / 6.0, 0.0};
// Rows 1 and 2 both give x0 + h/2 u0 + h^2/8 A_0, which puts the two middle stages at one point.
const double NkStepFieldRecord::kNystromRK4ABar[6] = {0.125, 0.125, 0.0,
                                                      0.0,   0.0,   0.5};
const double NkStepFieldRecord::kNystrom43ABar[6] = {
    0.125, 0.125, 0.0, 1.0 / 6.0, 1.0 / 6.0, 1.0 / 6.0};
