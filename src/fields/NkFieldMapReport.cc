/*
 * Composes the message of a report and resets a report for reuse; when both positions are set, the
 * line wins over the byte offset.
 */
#include "fields/NkFieldMapReport.hh"

std::string NkFieldMapReport::Text() const {
  std::string text = fFile.empty() ? std::string("field map") : fFile;
  if (fLine != kNoLine) {
    text += ":" + std::to_string(fLine) + ": ";
  } else if (fOffset != kNoOffset) {
    text += ": byte " + std::to_string(fOffset) + ": ";
  } else {
    text += ": ";
  }
  return text + fDetail;
}

void NkFieldMapReport::Clear() {
  fProblem = kNone;
  fFile.clear();
  fLine = kNoLine;
  fOffset = kNoOffset;
  fDetail.clear();
}
