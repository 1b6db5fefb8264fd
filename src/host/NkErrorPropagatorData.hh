#ifndef NK_ERRORPROPAGATORDATA_HH
#define NK_ERRORPROPAGATORDATA_HH

// The host's error-propagation settings, one object per thread.  The
// library reads only the propagation mode; mode 2 means the track is
// propagated backwards.  Each thread has its own, so that one thread
// fitting a track backwards leaves the force of every other thread's
// equations alone: a thread sets the mode for the tracks it propagates
// itself.  A new thread starts in mode 0.
//
// The modes are 0 (no error propagation), 1 (forwards) and 2 (backwards);
// SetMode refuses any other value with a warning through NkException
// ("GeomField1001") and keeps the mode it had.
class NkErrorPropagatorData {
 public:
  static constexpr int kNoPropagation = 0;
  static constexpr int kForwardPropagation = 1;
  static constexpr int kBackwardPropagation = 2;

  // The calling thread's settings.
  static NkErrorPropagatorData* GetErrorPropagatorData();

  int GetMode() const { return fMode; }
  // False, with the warning, for a mode that is none of the above.
  bool SetMode(int mode);
  static bool IsMode(int mode) {
    return mode == kNoPropagation || mode == kForwardPropagation ||
           mode == kBackwardPropagation;
  }

 private:
  NkErrorPropagatorData() = default;
  int fMode = 0;
};

#endif
