// Field map benchmarks, all in one run so that their ratios compare like
// with like:
//   Map/Lookup/<map>      one NkMappedMagField lookup, through the field's
//                         virtual interface as a stepper calls it
//   Map/Floor/<map>       a plain hand-written interpolation over the same
//                         array, bounds check included, nothing else
//   Map/Analytic/solenoid one NkDELPHIMagField evaluation at the same points
//   Map/Track/<field>/<stepper>  the 1 GeV/c muon of solenoid_mu_1GeV_5m
//                         through the map and through the analytic field
//   Map/ReadFile/<format>_100MB, Map/Load/<format>_100MB
//                         reading a 100 MB map file into memory, and loading
//                         it into a map
// The lookups walk points along straight paths 4 mm apart, as a stepper
// asks for them (Map/Lookup*), or jump between scattered points
// (Map/LookupScattered*, Map/FloorScattered*).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "NkBenchRegistry.hh"
#include "NkBenchSupport.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapFile.hh"
#include "fields/NkFieldMapReport.hh"
#include "fields/NkMappedMagField.hh"

namespace nkbench {
namespace {

using Geometry = NkFieldMapGeometry;

// Points per lookup set (a power of two, cycled through).
constexpr std::size_t kPoints = 1 << 14;
// Distance between successive points of a path, and points per path.
const double kPathStep = 4.0 * CLHEP::mm;
// The 16384 points of a set make 64 paths, each up to 255 x 4 = 1020 mm long.
constexpr std::size_t kPathPoints = 256;

// Both the source sampled into every map of this file and the field that AnalyticCall times, so
// map and analytic figures describe the same function.
NkDELPHIMagField gAnalytic;

// Counts nodes, one more than the intervals: 0 to 2500 by 10 gives 251. Rounding matters because a
// quotient just under a whole number would otherwise lose the last node. The end is not stored, so
// the span should be a multiple of the spacing.
NkFieldMapAxis Axis(double first, double last, double spacing) {
  NkFieldMapAxis a;
  a.first = first;
  a.spacing = spacing;
  a.count = static_cast<std::int64_t>(std::llround((last - first) / spacing)) + 1;
  return a;
}

// The caller owns the result, which is never null because a failure aborts. Callers fill two axes
// for cylindrical geometry and three for Cartesian.
NkFieldMap* SampleSolenoid(Geometry geometry, const NkFieldMapAxis axes[]) {
  NkFieldMapReport report;
  NkFieldMap* map = NkFieldMap::Sample(gAnalytic, geometry, axes, false, report);
  if (!map) {
    std::fprintf(stderr, "NkFieldMapBench: %s\n", report.Text().c_str());
    std::abort();
  }
  return map;
}

// Starts with only name, geometry, spacing and box; Prepared fills in the rest. A non-null field
// marks the case as ready.
struct MapCase {
  std::string name;
  Geometry geometry;
  double spacing;
  Hep3Vector low, high;  // the box the points fill
  const NkFieldMap* map = nullptr;
  const NkMappedMagField* field = nullptr;
  std::vector<Hep3Vector> path, scattered;
};

// Steps a 64-bit linear congruential generator, whose overflow wraps by definition for unsigned
// types. The top 53 bits divided by 2^53 give a double from 0 up to but not including 1.
double Uniform(std::uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(state >> 11) / 9007199254740992.0;
}

// The fixed seed gives cases with equal boxes, such as the two cylindrical maps, identical points,
// so their timings differ by the map and not by the route.
void MakePoints(MapCase& c) {
  std::uint64_t state = 2718281828;
  auto inside = [&]() {
    return Hep3Vector(c.low.x() + Uniform(state) * (c.high.x() - c.low.x()),
                      c.low.y() + Uniform(state) * (c.high.y() - c.low.y()),
                      c.low.z() + Uniform(state) * (c.high.z() - c.low.z()));
  };
  while (c.scattered.size() < kPoints) c.scattered.push_back(inside());
  while (c.path.size() < kPoints) {
    Hep3Vector p = inside();
    // Shifting the draws by 0.5 centres them on zero, so a path can head either way on each axis;
    // normalising then fixes its length at kPathStep.
    const Hep3Vector step =
        Hep3Vector(Uniform(state) - 0.5, Uniform(state) - 0.5, Uniform(state) - 0.5)
            .unit() * kPathStep;
    for (std::size_t k = 0; k < kPathPoints && c.path.size() < kPoints; ++k) {
      // Reflect at the box's faces to stay inside.
      for (int a = 0; a < 3; ++a) {
        // A coordinate that has left the box is replaced by a fresh draw within it, while the
        // others and the step stay as they are. The path therefore jumps along that axis and goes
        // on in the same direction.
        if (p[a] < c.low[a] || p[a] > c.high[a]) p[a] = inside()[a];
      }
      // Stored after the check and before the next step, so every point kept lies in the box.
      c.path.push_back(p);
      p += step;
    }
  }
}

// The order counts: AnalyticCall, TrackCall and SolenoidMapField pick entries 0 and 1 by index.
// The vector must not grow later, because registered benchmarks hold pointers to its elements.
// Each box lies inside its map, so lookups avoid the out-of-range exit: a corner at 1700, 1700 has
// r of about 2404 mm, below 2500.
std::vector<MapCase>& Maps() {
  static std::vector<MapCase> maps = [] {
    // Cylindrical maps cover the detector (r < 2.5 m, |z| < 1 m), the
    // Cartesian ones a box of the same number of nodes at each spacing.
    std::vector<MapCase> m = {
        {"solenoid_rz_10mm", Geometry::kCylindrical, 10.0,
         Hep3Vector(-1700, -1700, -950), Hep3Vector(1700, 1700, 950), nullptr, nullptr, {}, {}},
        {"solenoid_rz_1mm", Geometry::kCylindrical, 1.0,
         Hep3Vector(-1700, -1700, -950), Hep3Vector(1700, 1700, 950), nullptr, nullptr, {}, {}},
        {"solenoid_xyz_10mm", Geometry::kCartesian, 10.0,
         Hep3Vector(-590, -590, -290), Hep3Vector(590, 590, 290), nullptr, nullptr, {}, {}},
        {"solenoid_xyz_1mm", Geometry::kCartesian, 1.0,
         Hep3Vector(-59, -59, -29), Hep3Vector(59, 59, 29), nullptr, nullptr, {}, {}},
    };
    return m;
  }();
  return maps;
}

// Samples the map and makes the points on first use, and returns at once afterwards. Benchmarks
// call it before their timed loop to keep this work out of the figures. Map and field stay
// allocated for the rest of the run.
MapCase& Prepared(MapCase& c) {
  if (c.field) return c;
  NkFieldMapAxis axes[3];
  if (c.geometry == Geometry::kCylindrical) {
    axes[0] = Axis(0.0, 2500.0, c.spacing);
    axes[1] = Axis(-1000.0, 1000.0, c.spacing);
  } else {
    // The box shrinks with the spacing to keep 121 x 121 x 61 nodes: 10 mm gives x and y to 600 mm
    // either side, 1 mm gives 60 mm. The two Cartesian cases thus use the same amount of memory.
    const double s = c.spacing;
    axes[0] = Axis(-600.0 * s / 10, 600.0 * s / 10, s);
    axes[1] = Axis(-600.0 * s / 10, 600.0 * s / 10, s);
    axes[2] = Axis(-300.0 * s / 10, 300.0 * s / 10, s);
  }
  c.map = SampleSolenoid(c.geometry, axes);
  c.field = new NkMappedMagField(c.map);
  MakePoints(c);
  return c;
}

// The floor: the plainest safe interpolation over the map's array.
struct Floor {
  // Borrowed from the map, which must outlive this object.
  const double* v;
  double first[3], inverse[3], upper[3];
  std::ptrdiff_t last[3], stride[3];
  bool cartesian;
  // Walks the axes backwards because the last one varies fastest and a node's components lie
  // together. With three components on 121 x 121 x 61 nodes the strides are 3 for z, 183 for y and
  // 22143 for x. A map with two axes leaves the third slots unset, so only Bilinear may be used on
  // it.
  explicit Floor(const NkFieldMap& m) : v(m.DoubleValues()) {
    cartesian = m.Geometry() == Geometry::kCartesian;
    std::ptrdiff_t s = m.ComponentCount();
    for (int a = m.AxisCount() - 1; a >= 0; --a) {
      first[a] = m.Axis(a).first;
      inverse[a] = 1.0 / m.Axis(a).spacing;
      upper[a] = static_cast<double>(m.Axis(a).count - 1);
      // Index of the last cell, one less than the last node, so that a cell's upper neighbour
      // always exists.
      last[a] = static_cast<std::ptrdiff_t>(m.Axis(a).count - 2);
      stride[a] = s;
      s *= static_cast<std::ptrdiff_t>(m.Axis(a).count);
    }
  }
  // Finds the cell and the fraction within it on each axis, then blends its eight corner nodes
  // along z, y and x in turn. A point outside the map gives a zero field.
  void Trilinear(const double x[3], double b[3]) const {
    double t[3];
    std::ptrdiff_t base = 0;
    for (int a = 0; a < 3; ++a) {
      const double g = (x[a] - first[a]) * inverse[a];
      // The negated form also catches a coordinate that is not a number, before it is converted to
      // an index.
      if (!(g >= 0.0 && g <= upper[a])) {
        b[0] = b[1] = b[2] = 0.0;
        return;
      }
      std::ptrdiff_t i = static_cast<std::ptrdiff_t>(g);
      // Matters only on the upper face: with 121 nodes g = 120 would start a cell past the end, so
      // it becomes cell 119 with fraction 1, which yields the last node's value.
      if (i > last[a]) i = last[a];
      t[a] = g - static_cast<double>(i);
      base += i * stride[a];
    }
    const double* p = v + base;
    const std::ptrdiff_t sx = stride[0], sy = stride[1], sz = stride[2];
    for (int c = 0; c < 3; ++c) {
      // The digits name the lower or upper side in x and then y; z is already blended. The next
      // two lines remove y, and the last removes x.
      const double c00 = p[c] + t[2] * (p[sz + c] - p[c]);
      const double c01 = p[sy + c] + t[2] * (p[sy + sz + c] - p[sy + c]);
      const double c10 = p[sx + c] + t[2] * (p[sx + sz + c] - p[sx + c]);
      const double c11 = p[sx + sy + c] + t[2] * (p[sx + sy + sz + c] - p[sx + sy + c]);
      const double c0 = c00 + t[1] * (c01 - c00);
      const double c1 = c10 + t[1] * (c11 - c10);
      b[c] = c0 + t[0] * (c1 - c0);
    }
  }
  // The cylindrical counterpart: axis 0 is r and axis 1 is z, and each node holds the radial and
  // then the axial component.
  void Bilinear(const double x[3], double b[3]) const {
    const double r = std::sqrt(x[0] * x[0] + x[1] * x[1]);
    const double gr = (r - first[0]) * inverse[0];
    const double gz = (x[2] - first[1]) * inverse[1];
    if (!(gr >= 0.0 && gr <= upper[0] && gz >= 0.0 && gz <= upper[1])) {
      b[0] = b[1] = b[2] = 0.0;
      return;
    }
    std::ptrdiff_t ir = static_cast<std::ptrdiff_t>(gr);
    std::ptrdiff_t iz = static_cast<std::ptrdiff_t>(gz);
    // As in Trilinear, r = 2500 mm on the 10 mm map gives gr = 250, which becomes cell 249 with
    // fraction 1.
    if (ir > last[0]) ir = last[0];
    if (iz > last[1]) iz = last[1];
    const double tr = gr - static_cast<double>(ir);
    const double tz = gz - static_cast<double>(iz);
    const double* p = v + ir * stride[0] + iz * stride[1];
    const std::ptrdiff_t sr = stride[0], sz = stride[1];
    double f[2];
    for (int c = 0; c < 2; ++c) {
      const double c0 = p[c] + tz * (p[sz + c] - p[c]);
      const double c1 = p[sr + c] + tz * (p[sr + sz + c] - p[sr + c]);
      f[c] = c0 + tr * (c1 - c0);
    }
    // Dividing by r once turns x and y into the direction of the radial part: at x = 3, y = 4 a
    // radial value of 10 gives 2, hence 6 and 8. On the axis there is no such direction, and the
    // test avoids dividing by zero.
    const double radial = r > 0.0 ? f[0] / r : 0.0;
    b[0] = radial * x[0];
    b[1] = radial * x[1];
    b[2] = f[1];
  }
};

void LookupCall(benchmark::State& state, MapCase* c, bool scattered) {
  Prepared(*c);
  const std::vector<Hep3Vector>& points = scattered ? c->scattered : c->path;
  const NkField* field = c->field;
  // Hides the object's type from the optimiser, so the call in the loop stays a virtual one, as it
  // is for a stepper.
  benchmark::DoNotOptimize(field);
  double b[kMaxFieldComponents];
  std::size_t i = 0;
  for (auto _ : state) {
    const double point[4] = {points[i].x(), points[i].y(), points[i].z(), 0.0};
    field->GetFieldValue(point, b);
    benchmark::DoNotOptimize(b);
    // Wraps from 16383 to 0 without a branch or division; this works only while kPoints is a power
    // of two.
    i = (i + 1) & (kPoints - 1);
  }
}

// Runs the same points as LookupCall but calls Floor directly, so the gap between the two is what
// the field class adds to bare interpolation.
void FloorCall(benchmark::State& state, MapCase* c, bool scattered) {
  Prepared(*c);
  const std::vector<Hep3Vector>& points = scattered ? c->scattered : c->path;
  const Floor floor(*c->map);
  double b[3];
  std::size_t i = 0;
  for (auto _ : state) {
    const double x[3] = {points[i].x(), points[i].y(), points[i].z()};
    if (floor.cartesian) {
      floor.Trilinear(x, b);
    } else {
      floor.Bilinear(x, b);
    }
    benchmark::DoNotOptimize(b);
    i = (i + 1) & (kPoints - 1);
  }
}

void AnalyticCall(benchmark::State& state) {
  // Entry 0 is chosen for its points, which are also those of the 1 mm cylindrical map.
  MapCase& c = Prepared(Maps()[0]);
  const NkField* field = &gAnalytic;
  benchmark::DoNotOptimize(field);
  double b[kMaxFieldComponents];
  std::size_t i = 0;
  for (auto _ : state) {
    const double point[4] = {c.path[i].x(), c.path[i].y(), c.path[i].z(), 0.0};
    field->GetFieldValue(point, b);
    benchmark::DoNotOptimize(b);
    i = (i + 1) & (kPoints - 1);
  }
}

// A negative mapIndex keeps the analytic field. Otherwise only the field is swapped, so start,
// particle and length match those of the analytic run.
void TrackCall(benchmark::State& state, int mapIndex, const StepperEntry* stepper) {
  const Problem& base = FindProblem("solenoid_mu_1GeV_5m");
  Problem problem = base;
  if (mapIndex >= 0) problem.field = Prepared(Maps()[mapIndex]).field;
  Rig analytic(base, *stepper, false);
  const RunResult analyticRun = analytic.TrackChordLimited();
  // Evaluations are counted on a separate rig, so the timed one works on the bare field.
  Rig counted(problem, *stepper, true);
  counted.TrackChordLimited();
  Rig rig(problem, *stepper, false);
  RunResult result;
  for (auto _ : state) {
    result = rig.TrackChordLimited();
    benchmark::DoNotOptimize(result);
  }
  state.counters["steps"] = static_cast<double>(result.steps);
  state.counters["evals"] = static_cast<double>(counted.Evaluations());
  // Asks for the reference of base because problem has the same name but maybe another field. This
  // error mixes integration and map effects; from_analytic_mm compares with the same stepper on
  // the analytic field and so shows the map's share.
  state.counters["error_mm"] = (result.position - ReferenceEnd(base)).mag();
  state.counters["from_analytic_mm"] = (result.position - analyticRun.position).mag();
  state.counters["completed"] = result.completed ? 1.0 : 0.0;
}

// ---- Loading 100 MB maps

struct LoadFile {
  // Empty until the file has been written; LoadFileFor uses this to tell whether there is work to
  // do.
  std::string path;
  std::size_t bytes = 0;
};

// An unset or empty TMPDIR falls back to /tmp, and the process id keeps simultaneous runs apart.
// RemoveLoadFiles calls this again at exit and must get the same name.
std::string TemporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/nk_bench_maps_" +
         std::to_string(getpid());
}

void RemoveLoadFiles();

// Writes the requested file on first use and returns the kept entry afterwards. Any failure to
// sample or write aborts, so callers get a finished file.
LoadFile& LoadFileFor(bool text) {
  static LoadFile files[2];
  LoadFile& f = files[text ? 1 : 0];
  if (!f.path.empty()) return f;
  // Shared by both formats, so the directory is made and the clean-up registered only once.
  static const std::string directory = [] {
    const std::string d = TemporaryDirectory();
    if (std::system(("mkdir -p '" + d + "'").c_str()) != 0) std::abort();
    std::atexit(RemoveLoadFiles);
    return d;
  }();
  // About 100 MB each: 163^3 nodes as binary doubles, 110^3 nodes as text.
  const double spacing = 10.0;
  // Half the width of a cube with 162 or 109 intervals: binary gives 810 mm and 163 nodes a side.
  // Three doubles for each of those 4330747 nodes come to about 104 MB.
  const double half = (text ? 109 : 162) * spacing / 2;
  const NkFieldMapAxis axes[3] = {Axis(-half, half, spacing), Axis(-half, half, spacing),
                                  Axis(-half, half, spacing)};
  std::unique_ptr<NkFieldMap> map(SampleSolenoid(Geometry::kCartesian, axes));
  f.path = directory + (text ? "/map.txt" : "/map.nkmap");
  NkFieldMapReport report;
  const bool ok = text ? NkFieldMapFile::WriteText(*map, f.path, report)
                       : NkFieldMapFile::WriteBinary(*map, f.path, report);
  if (!ok) {
    std::fprintf(stderr, "NkFieldMapBench: %s\n", report.Text().c_str());
    std::abort();
  }
  std::FILE* file = std::fopen(f.path.c_str(), "rb");
  std::fseek(file, 0, SEEK_END);
  f.bytes = static_cast<std::size_t>(std::ftell(file));
  std::fclose(file);
  return f;
}

// The directory goes last because it can be removed only when empty. A file that was never written
// just makes its own call fail, without harm to the others.
void RemoveLoadFiles() {
  const std::string d = TemporaryDirectory();
  std::remove((d + "/map.txt").c_str());
  std::remove((d + "/map.nkmap").c_str());
  std::remove(d.c_str());
}

// Reading the whole file into a new buffer of its size: the time any
// loader needs at least (it too must obtain the memory).
void ReadFileCall(benchmark::State& state, bool text) {
  // Fetched before the loop, so that creating the file is not timed.
  const LoadFile& f = LoadFileFor(text);
  for (auto _ : state) {
    std::unique_ptr<char[]> buffer(new char[f.bytes]);
    std::FILE* file = std::fopen(f.path.c_str(), "rb");
    const std::size_t n = std::fread(buffer.get(), 1, f.bytes, file);
    std::fclose(file);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.counters["MB"] = static_cast<double>(f.bytes) / 1e6;
}

// Each pass loads into a new map and destroys it at the end of the pass, so the time includes
// releasing the memory.
void LoadCall(benchmark::State& state, bool text) {
  const LoadFile& f = LoadFileFor(text);
  std::size_t nodes = 0;
  for (auto _ : state) {
    NkFieldMapReport report;
    std::unique_ptr<NkFieldMap> map(text ? NkFieldMapFile::ReadText(f.path, false, report)
                                         : NkFieldMapFile::ReadBinary(f.path, false, report));
    if (!map) {
      // Marks the benchmark as failed with the loader's own text; the loop must then be left by
      // hand, and nodes keeps its last value.
      state.SkipWithError(report.Text().c_str());
      break;
    }
    nodes = map->NodeCount();
  }
  state.counters["MB"] = static_cast<double>(f.bytes) / 1e6;
  state.counters["nodes"] = static_cast<double>(nodes);
}

// Returns a reference into the static stepper table, whose address the registrations below can
// keep. An unknown name aborts at registration, before anything is timed.
const StepperEntry& FindBenchStepper(const std::string& name) {
  for (const StepperEntry& s : Steppers()) {
    if (s.name == name) return s;
  }
  std::abort();
}

}  // namespace

// Shares the cases of the lookup benchmarks, so a map used by both is sampled only once.
const NkMagneticField* SolenoidMapField(bool oneMillimetre) {
  return Prepared(Maps()[oneMillimetre ? 1 : 0]).field;
}

// Registers only pointers and flags. Maps and files are made when a benchmark that needs them
// first runs, so those left out by a filter cost nothing.
void RegisterFieldMapBenchmarks() {
  for (MapCase& c : Maps()) {
    benchmark::RegisterBenchmark(("Map/Lookup/" + c.name).c_str(), LookupCall, &c, false);
    benchmark::RegisterBenchmark(("Map/Floor/" + c.name).c_str(), FloorCall, &c, false);
  }
  // Registered between the path and the scattered lookups because it walks path points and belongs
  // beside the former.
  benchmark::RegisterBenchmark("Map/Analytic/solenoid", AnalyticCall);
  for (MapCase& c : Maps()) {
    benchmark::RegisterBenchmark(("Map/LookupScattered/" + c.name).c_str(), LookupCall, &c,
                                 true);
    benchmark::RegisterBenchmark(("Map/FloorScattered/" + c.name).c_str(), FloorCall, &c,
                                 true);
  }
  // The index passed to TrackCall must match the map named in the label: -1 for analytic, 0 for 10
  // mm and 1 for 1 mm.
  for (const char* stepper : {"ClassicalRK4", "CashKarpRKF45"}) {
    const StepperEntry* s = &FindBenchStepper(stepper);
    benchmark::RegisterBenchmark(
        ("Map/Track/analytic/" + std::string(stepper)).c_str(), TrackCall, -1, s)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(
        ("Map/Track/solenoid_rz_10mm/" + std::string(stepper)).c_str(), TrackCall, 0, s)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(
        ("Map/Track/solenoid_rz_1mm/" + std::string(stepper)).c_str(), TrackCall, 1, s)
        ->Unit(benchmark::kMicrosecond);
  }
  // For each format the plain read comes right before the load, so the floor and the figure judged
  // against it stand together.
  for (bool text : {false, true}) {
    const std::string format = text ? "text" : "binary";
    benchmark::RegisterBenchmark(("Map/ReadFile/" + format + "_100MB").c_str(), ReadFileCall,
                                 text)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Map/Load/" + format + "_100MB").c_str(), LoadCall, text)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace nkbench
