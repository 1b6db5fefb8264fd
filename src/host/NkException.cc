#include "host/NkException.hh"

#include "host/NkIos.hh"

namespace {

NkExceptionHandler* gInstalledHandler = nullptr;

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
  return "unknown severity";
}

void Dispatch(const char* origin, const char* code,
              NkExceptionSeverity severity, const std::string& message,
              const std::string& advice) {
  const char* safeOrigin = origin ? origin : "";
  const char* safeCode = code ? code : "";
  if (gInstalledHandler) {
    gInstalledHandler->Notify(safeOrigin, safeCode, severity, message, advice);
    return;
  }
  Nkcerr << "\n-------- Nkmagneticfield report " << safeCode << " ("
         << SeverityName(severity) << ") --------\n"
         << "  issued by: " << safeOrigin << '\n'
         << message << '\n';
  if (!advice.empty()) Nkcerr << "  advice: " << advice << '\n';
  Nkcerr << "--------------------------------------------------------"
         << std::endl;
  if (severity == kNkFatal) {
    throw NkFatalException(safeOrigin, safeCode, message);
  }
}

}  // namespace

NkExceptionHandler::~NkExceptionHandler() = default;

NkExceptionHandler* NkSetExceptionHandler(NkExceptionHandler* handler) {
  NkExceptionHandler* previous = gInstalledHandler;
  gInstalledHandler = handler;
  return previous;
}

NkFatalException::NkFatalException(const std::string& origin,
                                   const std::string& code,
                                   const std::string& what)
    : std::runtime_error(origin + " [" + code + "]: " + what),
      fOrigin(origin),
      fCode(code) {}

void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity, const char* message) {
  Dispatch(origin, code, severity, message ? message : "", std::string());
}

void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity,
                 const std::ostringstream& message) {
  Dispatch(origin, code, severity, message.str(), std::string());
}

void NkException(const char* origin, const char* code,
                 NkExceptionSeverity severity,
                 const std::ostringstream& message, const char* advice) {
  Dispatch(origin, code, severity, message.str(), advice ? advice : "");
}
