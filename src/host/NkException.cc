/*
 * Routes reports to one process-wide handler, or formats them to Nkcerr when none is installed.
 * The NkException overloads turn null texts into empty ones and meet in Dispatch, which calls the
 * handler on the reporting thread. The forms taking plain texts go through DispatchTexts first,
 * which lends them its per-thread strings; the stream and string forms go directly. With a handler
 * installed, even a fatal report returns to the caller unless that handler throws.
 */
#include "host/NkException.hh"

#include <atomic>
#include <cstddef>
#include <string>

#include "host/NkIos.hh"

namespace {

// Written by the host before its threads start, read by every report.
std::atomic<NkExceptionHandler*> gInstalledHandler{nullptr};

const char* SeverityName(NkExceptionSeverity severity) {
  switch (severity) {
    case kNkFatal:
      return "fatal";
    case kNkFatalInArgument:
      return "fatal, invalid argument";
    case kNkRunAbort:
      return "run must be aborted";
    case kNkEventAbort:
      return "event must be aborted";
    case kNkWarning:
      return "warning";
  }
  // Reached by a value outside the enumerators, such as one cast from an int.
  return "unknown severity";
}

void Dispatch(const char* origin, const char* code,
              NkExceptionSeverity severity, const std::string& message,
              const std::string& advice) {
  const char* safeOrigin = origin ? origin : "";
  const char* safeCode = code ? code : "";
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // thread exchanges it meanwhile. Acquire pairs with the release in NkSetExceptionHandler, which
  // makes the handler's construction visible here.
  NkExceptionHandler* handler =
      gInstalledHandler.load(std::memory_order_acquire);
  if (handler) {
    handler->Notify(safeOrigin, safeCode, severity, message, advice);
    return;
  }
  // Composed first and written at once, so that the report reaches the
  // shared output in one piece.
  std::ostringstream report;
  report << "\n-------- Nkmagneticfield report " << safeCode << " ("
         << SeverityName(severity) << ") --------\n"
         << "  issued by: " << safeOrigin << '\n'
         << message << '\n';
  if (!advice.empty()) report << "  advice: " << advice << '\n';
  report << "--------------------------------------------------------\n";
  Nkcerr << report.str() << std::flush;
  // Comes after the flush, so the report is written before the stack unwinds. kNkFatalInArgument
  // and kNkRunAbort do not throw; they return to the caller.
  if (severity == kNkFatal) {
    throw NkFatalException(safeOrigin, safeCode, message);
  }
}

// Room the per-thread texts keep: longer than any report of the library.
constexpr std::size_t kReusedTextCapacity = 2048;

// message and advice must not be null, since strings are built from them; the callers substitute
// empty text.
void DispatchTexts(const char* origin, const char* code,
                   NkExceptionSeverity severity, const char* message,
                   const char* advice) {
  thread_local std::string tMessage;
  thread_local std::string tAdvice;
  // A report made from inside a handler gets strings of its own, so that it
  // does not overwrite the texts of the report being handled.
  thread_local bool tInUse = false;
  if (tInUse) {
    Dispatch(origin, code, severity, message, advice);
    return;
  }
  if (tMessage.capacity() < kReusedTextCapacity) {
    tMessage.reserve(kReusedTextCapacity);
    tAdvice.reserve(kReusedTextCapacity);
  }
  tMessage.assign(message);
  tAdvice.assign(advice);
  // The destructor clears the flag even when Dispatch throws, as it does for a fatal report
  // without a handler; otherwise this thread would never reuse its strings again.
  struct InUse {
    InUse() { tInUse = true; }
    ~InUse() { tInUse = false; }
  } inUse;
  Dispatch(origin, code, severity, tMessage, tAdvice);
}

}  // namespace

NkExceptionHandler::~NkExceptionHandler() = default;

NkExceptionHandler* NkSetExceptionHandler(NkExceptionHandler* handler) {
  return gInstalledHandler.exchange(handler, std::memory_order_acq_rel);
}

// Origin "A", code "B" and text "C" make what() return "A [B]: C".
NkFatalException::NkFatalException(const std::string& origin,
                                   const std::string& code,
                                   const std::string& what)
    : std::runtime_error(origin + " [" + code + "]: " + what),
      fOrigin(origin),
      fCode(code) {}

void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity, const char* message) {
  DispatchTexts(origin, code, severity, message ? message : "", "");
}

void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity, const char* message,
                 const char* advice) {
  DispatchTexts(origin, code, severity, message ? message : "",
                advice ? advice : "");
}

void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity,
                 const std::ostringstream& message) {
  Dispatch(origin, code, severity, message.str(), std::string());
}

void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity, const std::string& message) {
  Dispatch(origin, code, severity, message, std::string());
}

void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity,
                 const std::ostringstream& message, const char* advice) {
  Dispatch(origin, code, severity, message.str(), advice ? advice : "");
}
