// The Boost.Odeint peers, in a file of their own: the odeint headers draw
// maybe-uninitialized warnings from GCC inside their inlined copy
// constructors, which this file alone is compiled to tolerate.
#include <array>

#include <boost/numeric/odeint.hpp>

#include "NkBenchSupport.hh"

namespace nkbench {

RunResult OdeintRun(Peer kind, const NkMag_UsualEqRhs& equation,
                    const double start[kStateArrayLength], double length,
                    double tol) {
  namespace odeint = boost::numeric::odeint;
  using State = std::array<double, 6>;
  State y = {start[0], start[1], start[2], start[3], start[4], start[5]};
  auto system = [&equation](const State& x, State& dxds, double /*s*/) {
    LorentzRhs(equation, x.data(), dxds.data());
  };
  RunResult result;
  switch (kind) {
    case Peer::kOdeintCashKarp54:
      result.steps = static_cast<long>(odeint::integrate_adaptive(
          odeint::make_controlled(tol, tol,
                                  odeint::runge_kutta_cash_karp54<State>()),
          system, y, 0.0, length, kPeerInitialStep));
      break;
    case Peer::kOdeintDopri5:
      result.steps = static_cast<long>(odeint::integrate_adaptive(
          odeint::make_controlled(tol, tol,
                                  odeint::runge_kutta_dopri5<State>()),
          system, y, 0.0, length, kPeerInitialStep));
      break;
    case Peer::kOdeintFehlberg78:
      result.steps = static_cast<long>(odeint::integrate_adaptive(
          odeint::make_controlled(tol, tol,
                                  odeint::runge_kutta_fehlberg78<State>()),
          system, y, 0.0, length, kPeerInitialStep));
      break;
    default:
      result.completed = false;
      break;
  }
  result.position.set(y[0], y[1], y[2]);
  result.momentum.set(y[3], y[4], y[5]);
  return result;
}

}  // namespace nkbench
