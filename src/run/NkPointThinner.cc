#include "run/NkPointThinner.hh"

#include <algorithm>

NkPointThinner::NkPointThinner(std::size_t capacity)
    : fCapacity(std::max<std::size_t>(capacity, 2)) {
  fKept.reserve(fCapacity);
}

void NkPointThinner::Add(const NkStepPoint& point) {
  fLast = point;
  fHasLast = true;
  if (fSeen++ % fStride != 0) return;
  if (fKept.size() == fCapacity) {
    // Keep every other point (those at multiples of twice the stride).
    std::size_t kept = 0;
    for (std::size_t i = 0; i < fKept.size(); i += 2) fKept[kept++] = fKept[i];
    fKept.resize(kept);
    fStride *= 2;
    if ((fSeen - 1) % fStride != 0) return;
  }
  fKept.push_back(point);
}

std::vector<NkStepPoint> NkPointThinner::Points() const {
  std::vector<NkStepPoint> points = fKept;
  // The last point, unless it is the last kept already.
  if (fHasLast && (fSeen - 1) % fStride != 0) points.push_back(fLast);
  return points;
}
