#ifndef NK_EXCEPTION_HH
#define NK_EXCEPTION_HH

#include <sstream>
#include <stdexcept>
#include <string>

// Severity of a report.  The library itself raises only kNkFatal (the caller
// does not continue meaningfully), kNkEventAbort (the caller returns its
// failure result) and kNkWarning (the caller carries on).
enum NkExceptionSeverity {
  kNkFatal = 0,
  kNkFatalInArgument = 1,
  kNkRunAbort = 2,
  kNkEventAbort = 3,
  kNkWarning = 4
};

// Receives every report.  The host installs its own; tests install one that
// records the reports.  There is one handler for the process: reports of
// every thread reach it, concurrently when several threads track, so a
// handler used with threads must be safe to call from all of them.
class NkExceptionHandler {
 public:
  virtual ~NkExceptionHandler();
  virtual void Notify(const char* origin, const char* code,
                      NkExceptionSeverity severity, const std::string& message,
                      const std::string& advice) = 0;
};

// Installs a handler and returns the previous one (nullptr when that was the
// default).  Passing nullptr restores the default handler, which writes the
// report to Nkcerr and, for a fatal report, throws NkFatalException so that
// the host decides how to end.  The handler is not owned.  A host installs
// it once, before its tracking threads start, and removes it after they
// have ended; the pointer itself is read atomically by every report.
NkExceptionHandler* NkSetExceptionHandler(NkExceptionHandler* handler);

// Thrown by the default handler for a fatal report.
class NkFatalException : public std::runtime_error {
 public:
  NkFatalException(const std::string& origin, const std::string& code,
                   const std::string& what);
  const std::string& Origin() const { return fOrigin; }
  const std::string& Code() const { return fCode; }

 private:
  std::string fOrigin;
  std::string fCode;
};

// The forms that take plain texts pass the handler per-thread strings that
// keep their capacity from report to report: once they have grown, a report
// allocates nothing on the way to the handler (the advance path's warnings
// take this way; the default handler itself formats into a stream).
void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity, const char* message);
void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity, const char* message,
                 const char* advice);
void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity,
                 const std::ostringstream& message);
// The message handed on as it is: a caller that keeps its own buffer
// reports without allocating (the handler installed receives it by
// reference).
void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity, const std::string& message);
void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity,
                 const std::ostringstream& message, const char* advice);

#endif
