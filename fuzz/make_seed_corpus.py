#!/usr/bin/env python3
"""Writes the seed inputs of nk_propagation_fuzzer into fuzz/corpus/.

Each seed spells out one run in the fuzzer's input format (see
NkFuzzInput.hh and the Build/Call order of NkPropagationFuzzer.cc): the
field, the stepper, the way the chord finder is built, the particle, then a
sequence of calls.  Inputs the fuzzer found faults with are kept beside
these as regression-* files and are never rewritten here.
"""
import os
import struct

# Indices into the fuzzer's table of special doubles.
SPECIAL = {0.0: 0, 1.0: 2, -1.0: 3, 0.5: 4, 2.0: 5, 10.0: 6, 100.0: 7,
           1000.0: 8, 1e-3: 9, 1e-5: 10, 1e-6: 11, 1e-12: 12, 1e-300: 13,
           1e6: 16, 1e12: 17, 1e300: 18, 'max': 19, '-max': 20, 'inf': 21,
           '-inf': 22, 'nan': 23, 0.25: 24, 0.999: 25, 938.272: 26,
           0.511: 27, 0.1: 31, -1000.0: 30, -1e-6: 29}


def d(value):
    """One double: a table entry when there is one, else eight raw bytes."""
    if value in SPECIAL:
        return bytes([SPECIAL[value]])
    return b'\xff' + struct.pack('<d', value)


def b(*values):
    return bytes(values)


# Field kinds, stepper kinds, counts of variables and builds, in table order.
UNIFORM, POLAR, NOFIELD = 0, 1, 2
RK4, NOSTEPPER = 0, 1
NVAR6, NVAR8, NVAR12, NVAR0, NVARNEG, NVAR13 = 0, 2, 3, 4, 5, 6
MANAGER, FIELD_STEPPER, DRIVER, NULL_DRIVER = 0, 1, 2, 3


def header(field, field_params, stepper, nvar, hmin, verbosity, build,
           particle=(1.0, 100.0, 938.272)):
    out = b(field)
    if field != NOFIELD:
        out += b''.join(d(v) for v in field_params)
    out += b(stepper, nvar) + d(hmin) + b(verbosity + 1, build)
    if not (build == NULL_DRIVER or (build == DRIVER and stepper == NOSTEPPER)):
        out += b''.join(d(v) for v in particle)
    return out


def track(position=(0.0, 0.0, 0.0), direction=(1.0, 0.0, 1.0),
          kinetic=10.0, mass=938.272, charge=1.0, spin=(0.0, 0.0, 0.0),
          curve=0.0, time=0.0):
    values = (*position, *direction, kinetic, mass, charge, *spin, curve,
              time)
    return b''.join(d(v) for v in values)


def advance(step_max, eps=1e-5, origin_x=0.0, radius=0.0):
    return b(0) + d(step_max) + d(eps) + d(origin_x) + d(radius)


def accurate(hstep, eps=1e-5, hinitial=0.0):
    return b(1) + d(hstep) + d(eps) + d(hinitial)


def quick(h):
    return b(2) + d(h)


def one_good_step(h, eps=1e-5):
    return b(3) + d(h) + d(eps)


def set_delta_chord(v):
    return b(4) + d(v)


def set_fractions(last, nxt):
    return b(5) + d(last) + d(nxt)


def set_smallest_fraction(v):
    return b(6) + d(v)


def set_verbose(level):
    return b(7, level + 2)


def new_manager(kind, flag=0):
    return b(13, kind) + (b(flag) if kind else b'')


def delete_manager(index):
    return b(14, index)


def advance_other(index, step_max, eps=1e-5):
    return b(16, index) + d(step_max) + d(eps)


SEEDS = {
    'proton_in_manager': header(UNIFORM, (0.0, 0.0, 1e-3), RK4, NVAR6, 0.01,
                                0, MANAGER)
    + track() + advance(1000.0) * 4 + accurate(100.0) + quick(10.0)
    + one_good_step(10.0),
    'spin_twelve_variables_driver': header(UNIFORM, (1e-3, 0.0, 1e-3), RK4,
                                           NVAR12, 0.01, 2, DRIVER)
    + track(spin=(0.0, 1.0, 0.0)) + advance(100.0) + accurate(1000.0)
    + set_verbose(1) + advance(1e6),
    'managers_deleted_and_left': header(UNIFORM, (0.0, 1e-3, 0.0), RK4,
                                        NVAR6, 0.01, 0, FIELD_STEPPER)
    + track() + new_manager(0) + new_manager(1, 1) + new_manager(2, 0)
    + new_manager(0) + advance_other(0, 100.0) + delete_manager(1)
    + b(15, 0, 0, 1) + advance_other(0, 100.0) + b(8, 0) + delete_manager(0)
    + advance(100.0),
    'bad_steps_and_setters': header(POLAR, (1e-3, 0.5, 1.0), RK4, NVAR8,
                                    1e-6, 0, FIELD_STEPPER)
    + track() + advance('nan') + advance('inf') + advance(-1000.0)
    + advance(0.0) + accurate('nan') + accurate(-1.0) + accurate(0.0)
    + set_delta_chord('nan') + set_delta_chord(-1.0) + set_fractions(2.0, 1.0)
    + set_fractions(-1.0, -1.0) + set_smallest_fraction(1e-300)
    + quick('inf') + one_good_step('nan', 0.0) + advance(1000.0, 'nan'),
    'non_finite_particle': header(UNIFORM, ('inf', 0.0, 'nan'), RK4, NVAR6,
                                  0.0, 0, MANAGER, ('nan', 'inf', -1.0))
    + track(direction=(0.0, 0.0, 0.0), kinetic='nan', mass=-1.0)
    + advance(1000.0) + accurate(10.0) + b(19) + track(kinetic=0.0)
    + advance(1e300) + advance('max'),
    'huge_and_tiny_field': header(UNIFORM, (1e300, 1e-300, 'max'), RK4, NVAR6,
                                  1e-12, 0, DRIVER)
    + track(position=(1e300, -1e300, 0.0), kinetic=1e12)
    + advance(1e6) + accurate(1e12, 1e-12) + advance(1e-300),
    'missing_pieces': header(NOFIELD, (), RK4, NVAR6, 0.01, 0,
                             FIELD_STEPPER)
    + track() + advance(100.0) + accurate(10.0),
    'driver_without_stepper': header(UNIFORM, (0.0, 0.0, 1e-3), NOSTEPPER,
                                     NVAR13, -1.0, 0, DRIVER)
    + track() + advance(100.0) + accurate(10.0) + quick(1.0)
    + one_good_step(1.0),
    'null_driver': header(UNIFORM, (0.0, 0.0, 1e-3), RK4, NVAR6, 0.01, 0,
                          NULL_DRIVER)
    + track() + advance(100.0) + b(11, 3, 130) + d(0.25) + d(1.0),
    'registry_clean_then_reuse': header(UNIFORM, (0.0, 0.0, 1e-3), RK4,
                                        NVAR6, 0.01, 0, MANAGER)
    + track() + new_manager(0) + new_manager(0) + b(18) + advance(10.0)
    + b(17) + new_manager(0) + advance_other(0, 1000.0) + b(8, 1),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = os.path.join(here, 'corpus')
    os.makedirs(corpus, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(corpus, 'seed-' + name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
