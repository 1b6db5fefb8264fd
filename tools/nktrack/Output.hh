#ifndef NKTRACK_OUTPUT_HH
#define NKTRACK_OUTPUT_HH

// What nktrack writes: numbers in a fixed round-trip format, the per-step
// CSV, the comparison table and the two SVG pictures.

#include <ostream>
#include <string>
#include <vector>

#include "Tracker.hh"

namespace nktrack {

// Ten significant digits, the format of every number in the summary and in
// the CSV files, so that they compare equal as text.
std::string Number(double value);

// One row per step point (the start is step 0).
void WriteStepsCsv(std::ostream& out, const std::vector<StepPoint>& points);

// The x-y and z-r projections side by side, the step points marked.
void WriteTrajectorySvg(std::ostream& out, const std::string& title,
                        const std::vector<StepPoint>& points);

void WriteComparisonCsv(std::ostream& out,
                        const std::vector<ComparisonRow>& rows);

// End-point error against field evaluations, both on log scales.
void WriteComparisonSvg(std::ostream& out, const std::string& title,
                        const std::vector<ComparisonRow>& rows);

}  // namespace nktrack

#endif
