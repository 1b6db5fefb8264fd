#ifndef NK_GUN_HH
#define NK_GUN_HH

// `nktrack gun`: many particles drawn from a seeded distribution, tracked on
// several threads as a multithreaded host does, one chain per thread.  The
// particles are drawn on the main thread before any tracking, so that
// particle i is the same whatever the thread count; the threads take the
// next particle as they finish one, and every particle's result goes to its
// own row, so the CSV is in particle order and identical for any number of
// threads.

#include <string>
#include <vector>

#include "run/NkRunCatalogue.hh"
#include "run/NkGunLayout.hh"
#include "run/NkTracker.hh"

// The gun's own options, as typed; the tracking options (field, particle,
// stepper, stepping) are those of `run`.
struct NkGunOptions {
  std::string particles = "10000";
  std::string threads;      // default: every core
  std::string seed = "1";
  std::string momentumMax;  // default: --momentum (a single momentum)
  std::string spread = "0"; // half-angle of the direction cone, degrees
  std::string csv;
  bool rankFigures = false;  // each MPI rank's share and throughput
  std::vector<std::string> inputs;  // files read (the map), never written
};

class NkGun {
 public:
  NkGun() = delete;  // the gun loop, no object

  // The particle names of a comma-separated --particle list.
  static std::vector<std::string> ParticleNames(const std::string& list);

  // Tracks the gun's particles; `types` holds the settings of each particle
  // type (already checked), which differ only in the particle.  Returns the
  // exit status (0 every particle tracked, 1 some stopped early); throws
  // NkUsageError for bad gun options, for more particles than the memory the
  // process can obtain holds, and when no tracking thread can be started.
  // When only some threads start, the run goes on with those (the rows do
  // not depend on the thread count) and says so on the error stream.
  // `layout` says which share of the particles this process tracks (all of
  // them by default).
  static int Run(const std::vector<NkRunSettings>& types,
                 const NkStepperEntry& stepper, const NkGunOptions& options,
                 bool libraryOutput, NkGunLayout* layout = nullptr);
};

#endif
