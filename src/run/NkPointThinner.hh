#ifndef NK_POINTTHINNER_HH
#define NK_POINTTHINNER_HH

#include <cstddef>
#include <vector>

#include "run/NkStepPoint.hh"

// Keeps an evenly thinned selection of at most `capacity` points of a
// stream of any length, and always the last: every point while there is
// room, then every second, fourth, ... (dropping every other kept point
// each time it fills).
class NkPointThinner {
 public:
  explicit NkPointThinner(std::size_t capacity);
  void Add(const NkStepPoint& point);
  // The kept points in order, the last point of the stream at the end.
  std::vector<NkStepPoint> Points() const;
  long Seen() const { return fSeen; }

 private:
  std::size_t fCapacity;
  long fStride = 1;
  long fSeen = 0;
  std::vector<NkStepPoint> fKept;
  bool fHasLast = false;
  NkStepPoint fLast{};
};

#endif
