/*
 * Gives the tests tolerance checks that report the values on failure, objects that replace a piece
 * of global state while they live, and a private folder for files. The handler and the stream
 * capture each save what they replace when built and put it back when destroyed, so nested ones
 * must end in reverse order of creation.
 */
#include "support/NkTestSupport.hh"

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <stdexcept>

#include "host/NkIos.hh"

namespace nktest {

::testing::AssertionResult VectorsNear(const Hep3Vector& value,
                                       const Hep3Vector& reference,
                                       double tolerance) {
  const Hep3Vector d = value - reference;
  // A NaN component makes its comparison false, so it ends in the failure below.
  if (std::fabs(d.x()) <= tolerance && std::fabs(d.y()) <= tolerance &&
      std::fabs(d.z()) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << std::setprecision(17) << "value " << value << " reference "
         << reference << " differ by " << d << " (tolerance " << tolerance
         << ")";
}

::testing::AssertionResult ArraysNear(const double* value,
                                      const double* reference, int count,
                                      double tolerance) {
  for (int i = 0; i < count; ++i) {
    // Written as a negation so that a NaN fails too; the first bad slot ends the check.
    if (!(std::fabs(value[i] - reference[i]) <= tolerance)) {
      return ::testing::AssertionFailure()
             << std::setprecision(17) << "slot " << i << ": value "
             << value[i] << " reference " << reference[i] << " (tolerance "
             << tolerance << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

RecordingHandler::RecordingHandler()
    : fPrevious(NkSetExceptionHandler(this)) {}

RecordingHandler::~RecordingHandler() { NkSetExceptionHandler(fPrevious); }

void RecordingHandler::Notify(const char* origin, const char* code,
                              NkExceptionSeverity severity,
                              const std::string& message,
                              const std::string& advice) {
  reports.push_back(Report{origin, code, severity, message, advice});
}

StreamCapture::StreamCapture(std::ostream& stream)
    : fStream(stream), fSaved(stream.rdbuf(fBuffer.rdbuf())) {}

// Runs before fBuffer is destroyed, so the stream is never left pointing at a dead buffer.
StreamCapture::~StreamCapture() { fStream.rdbuf(fSaved); }

namespace {

// Owns the process's scratch folder and removes it at exit.
class ScratchFolderOwner {
 public:
  ScratchFolderOwner() {
    std::string pattern = ::testing::TempDir() + "nktest-XXXXXX";
    // mkdtemp overwrites the six X in place and creates the folder, so the string must be writable
    // and must end in them.
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch folder from " + pattern);
    }
    fPath = pattern + "/";
  }
  ~ScratchFolderOwner() {
    // The overload with an error code does not throw for file system errors; an exception leaving
    // a destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  // A copy would remove the folder while the other owner still uses it.
  ScratchFolderOwner(const ScratchFolderOwner&) = delete;
  ScratchFolderOwner& operator=(const ScratchFolderOwner&) = delete;
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

}  // namespace

const std::string& ScratchFolder() {
  // Built on the first call, once even with several threads; its destructor runs at normal exit.
  static const ScratchFolderOwner owner;
  return owner.Path();
}

}  // namespace nktest
