#ifndef NK_ERRORPROPAGATORDATA_HH
#define NK_ERRORPROPAGATORDATA_HH

// The host's error-propagation settings: one process-wide object.  The
// library reads only the propagation mode; mode 2 means the track is
// propagated backwards.
class NkErrorPropagatorData {
 public:
  static NkErrorPropagatorData* GetErrorPropagatorData();

  int GetMode() const { return fMode; }
  void SetMode(int mode) { fMode = mode; }

 private:
  NkErrorPropagatorData() = default;
  int fMode = 0;
};

#endif
