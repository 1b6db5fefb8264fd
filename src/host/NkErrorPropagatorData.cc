/*
 * Keeps a separate mode for each thread and checks a new value before storing it.
 */
#include "host/NkErrorPropagatorData.hh"

#include <string>

#include "host/NkException.hh"

NkErrorPropagatorData* NkErrorPropagatorData::GetErrorPropagatorData() {
  thread_local NkErrorPropagatorData threadSettings;
  return &threadSettings;
}

bool NkErrorPropagatorData::SetMode(int mode) {
  if (!IsMode(mode)) {
    const std::string message =
        "Propagation mode " + std::to_string(mode) +
        " is not one of 0 (none), 1 (forwards) and 2 (backwards); the mode stays " +
        std::to_string(fMode) + ".";
    // An installed handler may throw from here; fMode is not yet assigned, so the old mode
    // survives.
    NkException("NkErrorPropagatorData::SetMode()", "GeomField1001", kNkWarning,
                message.c_str());
    return false;
  }
  fMode = mode;
  return true;
}
