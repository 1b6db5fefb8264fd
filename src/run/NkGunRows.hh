#ifndef NK_GUNROWS_HH
#define NK_GUNROWS_HH

// The gun's rows as one MPI rank sends them to the leader: the rank's
// figures, then every field of each particle's outcome in order, as raw
// bytes (the ranks of one job share the number format, so the doubles
// arrive bit for bit).

#include <string>
#include <vector>

#include "host/NkTypes.hh"

// What became of one particle.  Under mpirun every field travels to the
// leader in NkGunRows.
struct NkGunOutcome {
  bool tracked = false;
  bool completed = false;
  long steps = 0;
  long fieldEvaluations = 0;
  double s = 0;
  Hep3Vector position;
  Hep3Vector momentum;
  double kineticEnergy = 0;
  double time = 0;
  long outsideLookups = 0;     // of a field map, outside its grid
  bool leftFitRegion = false;  // of the solenoid fit
  std::string failure;
};

// One rank's share of the job, for the leader's summary.
struct NkRankFigures {
  long threads = 0;
  long particles = 0;
  long steps = 0;
  long warnings = 0;
  double seconds = 0;
};

class NkGunRows {
 public:
  NkGunRows() = delete;  // packing functions, no object

  // The rows of particles [begin, end) with the rank's figures.
  static std::string Pack(const NkRankFigures& figures,
                          const std::vector<NkGunOutcome>& outcomes,
                          long begin, long end);
  // Fills the outcomes of particles [begin, end) from a rank's rows and
  // returns its figures; std::runtime_error for rows cut short or of
  // another run.
  static NkRankFigures Unpack(const std::string& in,
                              std::vector<NkGunOutcome>& outcomes, long begin,
                              long end);
};

#endif
