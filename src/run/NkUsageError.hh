#ifndef NK_USAGEERROR_HH
#define NK_USAGEERROR_HH

#include <stdexcept>

// A request the run layer refuses before any tracking: an unknown name, a
// value out of range, a combination the library has no equation or stepper
// for.  Its message is one line that names the option.  nktrack exits with
// status 2 on it; the Python module raises ValueError.
class NkUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

#endif
