/*
 * Creates the shared tolerance on first use; concurrent first callers wait.
 */
#include "host/NkGeometryTolerance.hh"

NkGeometryTolerance* NkGeometryTolerance::GetInstance() {
  static NkGeometryTolerance theTolerance;
  return &theTolerance;
}
