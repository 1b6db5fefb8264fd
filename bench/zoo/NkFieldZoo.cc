// The whole field zoo (tests/support/NkFieldZoo.hh): every catalogue
// stepper x every field x accuracies 1e-4, 1e-6, 1e-8 x both host paths,
// written as a Markdown section for BENCHMARKS.md (bench/report --only zoo).
//   nk_field_zoo [output.md]        (default: standard output)
// Exits with 1 when a cell fails (a silent ratio above 10, or a bounded
// loop without a report), after writing the table.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/NkFieldZoo.hh"
#include "support/NkStepperCatalogue.hh"

namespace {

using nktest::FieldZoo;
using nktest::StepperEntry;
using nktest::ZooCell;
using nktest::ZooPath;

// This order is the column order. The heading and the rows both loop over it, and the literal 2 in
// the separator row and in the cell total is its size.
const ZooPath kPaths[] = {ZooPath::kChordLoop, ZooPath::kAccurateAdvance};

// Tallies for one stepper over all fields, paths and accuracies. A ratio of -1 means that no cell
// has qualified yet, so even a ratio of 0 replaces it, and the table prints "-" if it is still
// there at the end.
struct Worst {
  double silent = -1.0;  // largest ratio of a cell without a report
  std::string silentWhere;
  double any = -1.0;  // largest ratio of any cell that ran
  std::string anyWhere;
  int failing = 0;
  int reported = 0;
  int refused = 0;
};

std::string Where(const char* field, ZooPath path, double accuracy) {
  char text[128];
  std::snprintf(text, sizeof text, "%s, %s, %g", field,
                FieldZoo::PathName(path), accuracy);
  return text;
}

// Two significant digits: 3.456 becomes "3.5" and 123 becomes "1.2e+02". The run time in seconds
// goes through it too.
std::string Ratio(double r) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", r);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  FieldZoo zoo;
  const std::vector<StepperEntry>& steppers = nktest::AllSteppers();
  const std::vector<double>& accuracies = FieldZoo::Accuracies();
  // Runs parallel to steppers: worst[s] belongs to steppers[s], both while the cells run and when
  // the summary is written.
  std::vector<Worst> worst(steppers.size());
  std::vector<std::string> failures;
  // The cell tables are held back here because the summary and the list of failures come before
  // them in the document but are known only after the last cell.
  std::ostringstream tables;

  for (int c = 0; c < zoo.CaseCount(); ++c) {
    tables << "### " << zoo.CaseName(c) << "\n\n" << zoo.CaseDescription(c)
           << ".\n\n| Stepper |";
    for (const ZooPath path : kPaths) {
      for (const double eps : accuracies) {
        tables << " " << (path == ZooPath::kChordLoop ? "chord" : "accurate")
               << " " << eps << " |";
      }
    }
    tables << "\n|---|";
    // One alignment mark per cell column, six for three accuracies, or the Markdown table would
    // not match its heading.
    for (std::size_t i = 0; i < 2 * accuracies.size(); ++i) tables << "---:|";
    tables << "\n";
    for (std::size_t s = 0; s < steppers.size(); ++s) {
      tables << "| " << steppers[s].name << " |";
      for (const ZooPath path : kPaths) {
        for (const double eps : accuracies) {
          // Run once per cell; the table text, the tallies and the failure list all draw on this
          // one result.
          const ZooCell cell = zoo.Run(steppers[s], c, eps, path);
          tables << " " << cell.Text() << " |";
          Worst& w = worst[s];
          const std::string where = Where(zoo.CaseName(c), path, eps);
          // The cell's text is already in the row, so the columns stay aligned. A refusal is
          // counted but enters neither the ratios nor the failures.
          if (cell.refused) {
            ++w.refused;
            continue;
          }
          if (cell.Reported()) ++w.reported;
          // Takes reported and silent cells alike, so w.any is never below w.silent. The strict
          // comparison keeps the first of several equal ratios.
          if (cell.accuracyOwed && cell.ratio > w.any) {
            w.any = cell.ratio;
            w.anyWhere = where;
          }
          if (cell.accuracyOwed && !cell.Reported() && cell.ratio > w.silent) {
            w.silent = cell.ratio;
            w.silentWhere = where;
          }
          // Asked whether or not accuracy is owed, so a cell left out of the worst ratios can
          // still fail the run.
          if (!cell.Passes()) {
            ++w.failing;
            failures.push_back(std::string(steppers[s].name) + ", " + where +
                               ": " + cell.Text() + ", " +
                               std::to_string(cell.calls) + " calls");
          }
        }
      }
      tables << "\n";
    }
    tables << "\n";
  }
  // Taken before the document is put together, so it covers building the zoo and running the cells
  // but not the writing.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();

  std::ostringstream doc;
  doc << "## Field zoo\n\n"
      << "Every catalogue stepper through every field of the zoo "
         "(tests/support/NkFieldZoo.cc), at accuracies 1e-4, 1e-6 and 1e-8, "
         "along both host paths: a loop of `AdvanceChordLimited` calls with "
         "a 0.25 mm delta chord (*chord*), and `AccurateAdvance` over the "
         "track (*accurate*; edge to edge, or in pieces of the largest step, "
         "where the case says).  Each end point is compared with an "
         "independent reference: the exact helix, or an extrapolation "
         "integration of the Lorentz equations in time at 1e-13 "
         "(tests/support/NkLorentzReference.cc).  A cell passes at a ratio "
         "of at most 10, with a report, or refused.  "
      << nktest::ZooLegend() << ".  tests/chord/NkFieldZooTest.cc holds "
         "the same table in CI.  The whole table took "
      << Ratio(seconds) << " s.\n\n";
  doc << "### Worst cell per stepper\n\n"
         "Over the cells whose accuracy the library owes (not those where "
         "steps cross hard edges or cell faces without ending at them): the "
         "largest ratio of a cell that came without a report, "
         "the largest of any cell (a track that stopped short compared where "
         "it stopped), and the counts of failing, reported and refused cells "
         "(of "
      << 2 * accuracies.size() * zoo.CaseCount() << ").\n\n"
      << "| Stepper | worst silent | where | worst | where | failing | "
         "reported | refused |\n|---|---:|---|---:|---|---:|---:|---:|\n";
  for (std::size_t s = 0; s < steppers.size(); ++s) {
    const Worst& w = worst[s];
    // The sign test turns the -1 start value into "-"; the matching place is then an empty string,
    // which leaves its column blank.
    doc << "| " << steppers[s].name << " | "
        << (w.silent >= 0 ? Ratio(w.silent) : "-") << " | " << w.silentWhere
        << " | " << (w.any >= 0 ? Ratio(w.any) : "-") << " | " << w.anyWhere
        << " | " << w.failing << " | " << w.reported << " | " << w.refused
        << " |\n";
  }
  doc << "\n### Failing cells\n\n";
  if (failures.empty()) doc << "None.\n";
  for (const std::string& f : failures) doc << "- " << f << "\n";
  doc << "\n" << tables.str();

  if (argc > 1) {
    std::ofstream out(argv[1]);
    out << doc.str();
  } else {
    std::cout << doc.str();
  }
  // Decided after the output is written, so a failing run still leaves the full table to look at.
  return failures.empty() ? 0 : 1;
}
