#ifndef NK_TESTSUPPORT_HH
#define NK_TESTSUPPORT_HH

// Helpers shared by the tests.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fields/NkCountingField.hh"
#include "fields/NkMagneticField.hh"
#include "host/NkErrorPropagatorData.hh"
#include "host/NkException.hh"
#include "host/NkTypes.hh"

namespace nktest {

// |a - b| <= tolerance component by component, with both values printed on
// failure.
::testing::AssertionResult VectorsNear(const Hep3Vector& value,
                                       const Hep3Vector& reference,
                                       double tolerance);
::testing::AssertionResult ArraysNear(const double* value,
                                      const double* reference, int count,
                                      double tolerance);

// Names parameterised cases after the `name` member of their parameter.
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& i) const {
    return i.param.name;
  }
};

// One report received through NkException.
struct Report {
  std::string origin;
  std::string code;
  NkExceptionSeverity severity;
  std::string message;
  std::string advice;
};

// Installs itself as the exception handler for its lifetime and records
// every report; it returns for every severity, fatal ones included, so that
// tests see what the code does when the host returns.
class RecordingHandler : public NkExceptionHandler {
 public:
  RecordingHandler();
  ~RecordingHandler() override;
  void Notify(const char* origin, const char* code,
              NkExceptionSeverity severity, const std::string& message,
              const std::string& advice) override;

  std::vector<Report> reports;

 private:
  NkExceptionHandler* fPrevious;
};

// Redirects Nkcout or Nkcerr into a string for its lifetime.
class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream);
  ~StreamCapture();
  std::string Text() const { return fBuffer.str(); }
  void Clear() { fBuffer.str(""); }

 private:
  // The buffer is declared first: it must exist before the stream is
  // pointed at it.
  std::ostringstream fBuffer;
  std::ostream& fStream;
  std::streambuf* fSaved;
};

// Sets the calling thread's propagation mode (2: backward) for its
// lifetime and puts the previous one back.
class ModeGuard {
 public:
  explicit ModeGuard(int mode)
      : fSaved(NkErrorPropagatorData::GetErrorPropagatorData()->GetMode()) {
    Set(mode);
  }
  ~ModeGuard() { Set(fSaved); }
  ModeGuard(const ModeGuard&) = delete;
  ModeGuard& operator=(const ModeGuard&) = delete;
  static void Set(int mode) {
    NkErrorPropagatorData::GetErrorPropagatorData()->SetMode(mode);
  }

 private:
  int fSaved;
};

// A folder of this test process's own, made on first use under the test
// temporary folder (TEST_TMPDIR or /tmp) with an unpredictable name, and
// removed with everything in it when the process ends; ends with '/'. Two
// test runs at once on one machine never share a file.
const std::string& ScratchFolder();

}  // namespace nktest

#endif
