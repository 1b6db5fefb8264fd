#ifndef NKTRACK_GUN_HH
#define NKTRACK_GUN_HH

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

namespace nktrack {

// The gun's own options, as typed; the tracking options (field, particle,
// stepper, stepping) are those of `run`.
struct GunOptions {
  std::string particles = "10000";
  std::string threads;      // default: every core
  std::string seed = "1";
  std::string momentumMax;  // default: --momentum (a single momentum)
  std::string spread = "0"; // half-angle of the direction cone, degrees
  std::string csv;
  bool rankFigures = false;  // each MPI rank's share and throughput
  std::vector<std::string> inputs;  // files read (the map), never written
};

// The particle names of a comma-separated --particle list.
std::vector<std::string> GunParticleNames(const std::string& list);

// Tracks the gun's particles; `types` holds the settings of each particle
// type (already checked), which differ only in the particle.  Returns the
// exit status (0 every particle tracked, 1 some stopped early); throws
// UsageError for bad gun options, for more particles than the memory the
// process can obtain holds, and when no tracking thread can be started.
// When only some threads start, the run goes on with those (the rows do
// not depend on the thread count) and says so on the error stream.
// `layout` says which share of the particles this process tracks (all of
// them by default).
int RunGun(const std::vector<Settings>& types, const StepperEntry& stepper,
           const GunOptions& options, bool libraryOutput,
           GunLayout* layout = nullptr);

}  // namespace nktrack

#endif
