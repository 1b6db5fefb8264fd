#ifndef NK_ERRORPROPAGATORDATA_HH
#define NK_ERRORPROPAGATORDATA_HH

// The host's error-propagation settings, one object per thread.  The
// library reads only the propagation mode; mode 2 means the track is
// propagated backwards.  Each thread has its own, so that one thread
// fitting a track backwards leaves the force of every other thread's
// equations alone: a thread sets the mode for the tracks it propagates
// itself.  A new thread starts in mode 0.
class NkErrorPropagatorData {
 public:
  // The calling thread's settings.
  static NkErrorPropagatorData* GetErrorPropagatorData();

  int GetMode() const { return fMode; }
  void SetMode(int mode) { fMode = mode; }

 private:
  NkErrorPropagatorData() = default;
  int fMode = 0;
};

#endif
