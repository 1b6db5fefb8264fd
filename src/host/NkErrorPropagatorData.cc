#include "host/NkErrorPropagatorData.hh"

NkErrorPropagatorData* NkErrorPropagatorData::GetErrorPropagatorData() {
  static NkErrorPropagatorData theSettings;
  return &theSettings;
}
