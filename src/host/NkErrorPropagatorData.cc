#include "host/NkErrorPropagatorData.hh"

NkErrorPropagatorData* NkErrorPropagatorData::GetErrorPropagatorData() {
  thread_local NkErrorPropagatorData threadSettings;
  return &threadSettings;
}
