// Drives the built nktrack program as a user would and checks what it
// prints and writes: the helix accuracy of `run`, the CSV rows against the
// printed final state, the SVG as XML, the `compare` table, and the exit
// status and one-line message of every kind of bad input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "support/NkHelixReference.hh"
#include "support/NkPrivateFolder.hh"
#include "support/NkTestSupport.hh"

namespace {

#ifdef NKTRACK_PATH
const char* const kProgram = NKTRACK_PATH;
#else
// A null path is the sign both fixtures test in SetUp to skip their tests. It must not reach
// Nktrack, which builds a std::string from the pointer.
const char* const kProgram = nullptr;  // built without the tools
#endif

// What one run of the program left behind. The status stays -1 unless the shell exited normally,
// and since the tests expect 0, 1 or 2, or a value given by their case, a crash cannot pass for an
// expected end. `out` stays empty when the caller sent standard output elsewhere.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Takes the whole file in one go through its stream buffer. A file that cannot be opened gives the
// same empty string as an empty file, so a test that depends on the content also checks its size,
// a row count or some known text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes one shell word of any text. Inside single quotes the shell expands nothing, so spaces and
// commas as in "100 MeV" or "0,0,20 kG" reach the program untouched. A single quote cannot stand
// there itself: the word is closed, an escaped quote added and the word opened again, so a'b
// becomes 'a'\''b'.
std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Gives a path that belongs to the running test, so tests do not overwrite each other's files. It
// asks gtest for the current test and must therefore be called from within one. The same name in
// the same test gives the same path: a second Nktrack call overwrites the captured output of the
// first, which by then has been read into its Outcome.
std::string Scratch(const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string stem = std::string(test->test_suite_name()) + "_" + test->name();
  for (char& c : stem) {
    // Parameterised tests carry slashes in their suite and test names, as in
    // "Nktrack/NktrackBadInputTest" and "ExitsWithItsStatusAndOneLine/UnknownField". Left in, they
    // would name subfolders that nobody has made, and the shell's redirection would fail.
    if (c == '/') c = '_';
  }
  return nktest::ScratchFolder() + "nktrack_" + stem + "_" + name;
}

// Runs nktrack with its standard output to a scratch file, or to
// `stdoutPath` when given (then `out` is not read), after the shell
// commands `limits` (ulimit settings).
Outcome Nktrack(const std::vector<std::string>& arguments,
                const std::string& stdoutPath = "", const std::string& limits = "") {
  Outcome outcome;
  const std::string outPath = stdoutPath.empty() ? Scratch("stdout") : stdoutPath;
  const std::string errPath = Scratch("stderr");
  // The limits stand in front of the program on the same shell line, so the shell lowers its own
  // limits first and the program inherits them. Each setting has to end in a semicolon, as in
  // "ulimit -v 600000; ", for the program's name to start a new command.
  std::string command = limits + Quoted(kProgram);
  for (const std::string& argument : arguments) command += " " + Quoted(argument);
  // The redirections bind to the program alone, the last command of the line. Its standard output
  // is therefore a file or device and not a terminal, which the gun test counts on when it looks
  // for a summary without a progress bar. Input from /dev/null keeps a run from waiting for a
  // keyboard.
  command += " >" + Quoted(outPath) + " 2>" + Quoted(errPath) + " </dev/null";
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, not an exit code: on Linux an exit with 2 arrives as 512,
  // and WEXITSTATUS takes the 2 out of it. WIFEXITED has to be asked first, because the code means
  // nothing for a process that a signal ended.
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // A path given by the caller may be a device. Reading /dev/full back would deliver zero bytes
  // without end, so a redirected output is left to the caller to read.
  if (stdoutPath.empty()) outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  return outcome;
}

// The value after "label:" in the summary.
std::string SummaryValue(const std::string& summary, const std::string& label) {
  // The newline in front and the colon behind make the label match a whole one at the start of a
  // line: "steps" finds "steps: 12" but neither "steps per second: 900" nor a line with more words
  // before it. A label on the very first line of the output is not found, as no newline precedes
  // it.
  const std::string key = "\n" + label + ":";
  const auto at = summary.find(key);
  // A missing label gives an empty text. Numbers turns that into an empty vector, which the size
  // checks catch, and std::stol or std::stod throws on it, which gtest reports as a failure of the
  // test.
  if (at == std::string::npos) return "";
  const auto begin = summary.find_first_not_of(' ', at + key.size());
  // The value runs to the end of its line. If the text ends without a newline, find returns npos
  // and the length becomes larger than what is left, which substr cuts to the end of the text.
  return summary.substr(begin, summary.find('\n', begin) - begin);
}

// Reads numbers parted by white space, line breaks included, and stops at the first word that is
// not one. "1 2 3" gives three values and "0.01, largest 0.02" only the first, because the comma
// ends the reading. This lets a caller hand over the rest of a long output and get just the block
// of numbers it begins with.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> values;
  std::stringstream stream(text);
  double value;
  while (stream >> value) values.push_back(value);
  return values;
}

// Cuts at each separator and keeps empty fields, so that the field count of a CSV row can be held
// against its header. Quotes have no meaning here: a quoted status comes back with its quotes on,
// and the compare tests look for it in that form.
std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, separator)) fields.push_back(field);
  // getline reports no field after a last separator: "a,b," yields "a" and "b" and then the end of
  // the stream. The empty third field is added here, so a row with an empty last column still has
  // its full count. An empty line has no fields at all.
  if (!line.empty() && line.back() == separator) fields.push_back("");
  return fields;
}

// A newline at the end of the text does not make another, empty line. The number of lines of a CSV
// is therefore its header plus its rows, which the tests compare with the step, stepper or
// particle count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

// Accepts a text only if the whole of it is one finite number. strtod alone would take "1.5x" as
// 1.5 and an empty text as 0; the end pointer and the test for emptiness rule these out, and
// isfinite rules out "nan" and "inf". The verdict in `ok` is written anew on each call.
double ParseDouble(const std::string& text, bool& ok) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  ok = !text.empty() && *end == '\0' && std::isfinite(value);
  return value;
}

// A small XML well-formedness check: elements nest and close, attributes
// are quoted and unique, entities are known, one root element.  Returns the
// root's name and the count of each element name, or an error text.
struct XmlSummary {
  // Empty when the text is well formed. On an error the other members hold what had been read up
  // to that point, so a caller looks here first.
  std::string error;
  std::string root;
  // Counts start tags by name, with a self-closing tag such as <circle/> counted like one that has
  // a separate end tag.
  std::map<std::string, int> elements;
  // Character data inside the root that is more than white space, in document order and as
  // written: an entity such as &lt; is checked but not decoded.
  std::vector<std::string> texts;
};

// Walks the text once with the cursor i and keeps the names of the elements still open on a stack.
// Each turn of the loop consumes one piece (a run of text, the declaration, a comment, an end tag
// or a start tag with its attributes) and leaves i just behind it. The first error ends the walk.
// Other markup, such as a DOCTYPE or CDATA section, is not known here and fails as an element
// without a name.
XmlSummary CheckXml(const std::string& xml) {
  XmlSummary s;
  std::vector<std::string> open;
  std::size_t i = 0;
  // Holds i by reference, so the offset in the message is where the walk stood when it gave up.
  // The summary is returned by value, which lets each caller write `return fail(...)`.
  auto fail = [&](const std::string& why) {
    s.error = why + " at offset " + std::to_string(i);
    return s;
  };
  auto isName = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' ||
           c == '_' || c == ':' || c == '.';
  };
  // Serves both character data and attribute values. A '<' can turn up only in a value, since
  // character data is cut at the next '<' before it gets here. After '&' the text up to the
  // semicolon must be one of the five names XML predefines, so a numeric reference such as &#176;
  // is refused as well.
  auto checkText = [&](const std::string& text) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (text[k] == '<') return false;
      if (text[k] == '&') {
        const auto semi = text.find(';', k);
        if (semi == std::string::npos) return false;
        const std::string entity = text.substr(k + 1, semi - k - 1);
        if (entity != "amp" && entity != "lt" && entity != "gt" &&
            entity != "quot" && entity != "apos") {
          return false;
        }
      }
    }
    return true;
  };
  while (i < xml.size()) {
    if (xml[i] != '<') {
      const auto next = xml.find('<', i);
      // Without a further '<' next is npos, and the length npos - i is cut by substr to the rest
      // of the text. The same case ends the loop below, after the text has been checked.
      const std::string text = xml.substr(i, next - i);
      if (!checkText(text)) return fail("bad character data");
      // Before the root opens and after it closes the stack is empty, and only white space may
      // stand there, such as the newline after the last end tag.
      if (open.empty() && text.find_first_not_of(" \t\r\n") != std::string::npos) {
        return fail("text outside the root element");
      }
      if (!open.empty() && text.find_first_not_of(" \t\r\n") != std::string::npos) {
        s.texts.push_back(text);
      }
      if (next == std::string::npos) break;
      i = next;
      continue;
    }
    if (xml.compare(i, 5, "<?xml") == 0) {
      // XML allows the declaration at the very first byte only; even a space in front of it makes
      // the document malformed.
      if (i != 0) return fail("declaration not at the start");
      const auto end = xml.find("?>", i);
      if (end == std::string::npos) return fail("open declaration");
      i = end + 2;
      continue;
    }
    if (xml.compare(i, 4, "<!--") == 0) {
      const auto end = xml.find("-->", i);
      if (end == std::string::npos) return fail("open comment");
      i = end + 3;
      continue;
    }
    const bool closing = xml.compare(i, 2, "</") == 0;
    i += closing ? 2 : 1;
    const std::size_t nameStart = i;
    while (i < xml.size() && isName(xml[i])) ++i;
    const std::string name = xml.substr(nameStart, i - nameStart);
    if (name.empty()) return fail("element without a name");
    if (closing) {
      while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) ++i;
      if (i >= xml.size() || xml[i] != '>') return fail("bad end tag");
      // Elements must close in the reverse order of their opening, so the end tag has to name the
      // top of the stack: <g><text></g> fails here with "text" on top. The test for an empty stack
      // comes first because back() has no meaning on one.
      if (open.empty() || open.back() != name) return fail("mismatched </" + name + ">");
      open.pop_back();
      ++i;
      continue;
    }
    // An empty stack at a start tag means that this element is a root. The first one gives the
    // summary its name; when a name is already there, an earlier root has been closed and this is
    // a second one.
    if (open.empty()) {
      if (!s.root.empty()) return fail("second root element");
      s.root = name;
    }
    ++s.elements[name];
    // Lives for one tag, since an attribute may be repeated on another element but not on the same
    // one.
    std::map<std::string, bool> attributes;
    while (true) {
      while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) ++i;
      if (i >= xml.size()) return fail("open tag");
      if (xml[i] == '>') {
        // Only a plain '>' puts the element on the stack. The "/>" below closes it on the spot, so
        // the stack stays as it was and no end tag is expected.
        open.push_back(name);
        ++i;
        break;
      }
      if (xml.compare(i, 2, "/>") == 0) {
        i += 2;
        break;
      }
      const std::size_t attributeStart = i;
      while (i < xml.size() && isName(xml[i])) ++i;
      const std::string attribute = xml.substr(attributeStart, i - attributeStart);
      if (attribute.empty() || i >= xml.size() || xml[i] != '=') {
        return fail("bad attribute in <" + name + ">");
      }
      // Looking up a new name inserts it as false, so the first use passes here and is then
      // marked; the second finds true.
      if (attributes[attribute]) return fail("repeated attribute " + attribute);
      attributes[attribute] = true;
      ++i;
      if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) {
        return fail("unquoted attribute " + attribute);
      }
      const char quote = xml[i];
      // The value ends at the same kind of quote that began it, so the other kind may stand
      // inside: title='a "b"' is one value.
      const auto end = xml.find(quote, i + 1);
      if (end == std::string::npos) return fail("open attribute value");
      if (!checkText(xml.substr(i + 1, end - i - 1))) {
        return fail("bad attribute value of " + attribute);
      }
      i = end + 1;
    }
  }
  // The text may run out with elements still on the stack. An empty or blank document reaches this
  // point without an error, and the check of the root below is what refuses it.
  if (!open.empty()) return fail("unclosed <" + open.back() + ">");
  if (s.root.empty()) return fail("no root element");
  return s;
}

class NktrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kProgram == nullptr) GTEST_SKIP() << "nktrack is not built";
  }
};

// A 100 MeV/c proton at 45 degrees to a 1 T field over one metre: the
// printed end point lies on the exact helix, to within accuracy x length.
TEST_F(NktrackTest, RunStaysOnTheExactHelixInAUniformField) {
  // The CLHEP units make MeV, mm and ns equal to 1, so the values worked out here compare directly
  // with the printed MeV/c and mm.
  const double momentum = 100.0 * CLHEP::MeV;
  const double field = 1.0 * CLHEP::tesla;
  const double length = 1.0 * CLHEP::m;
  for (const double accuracy : {1e-4, 1e-6}) {
    SCOPED_TRACE(accuracy);
    std::ostringstream accuracyText;
    accuracyText << accuracy;
    const Outcome r = Nktrack({"run", "--field", "uniform", "--bfield",
                               "0,0,1", "--particle", "proton", "-p",
                               "100 MeV", "--direction", "1,0,1", "--length",
                               "1 m", "--accuracy", accuracyText.str()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Exact helix of a positive charge about +z: it turns clockwise.
    const double transverse = momentum / std::sqrt(2.0);
    // With p_T = 70.71 MeV/c and c_light times 1 T = 0.29979 MeV/mm the radius is 235.9 mm. Half
    // of the squared direction lies along z, so the transverse path is 707.1 mm and the phase
    // 2.998 rad, nearly half a turn. The end is then near x = 34, y = -469 and z = 707 mm, where a
    // wrong sign of the charge or of the field would show at once.
    const double radius = transverse / (CLHEP::c_light * field);
    const double phase = length / std::sqrt(2.0) / radius;
    const std::vector<double> expected = {radius * std::sin(phase),
                                          -radius * (1.0 - std::cos(phase)),
                                          length / std::sqrt(2.0)};
    const std::vector<double> end =
        Numbers(SummaryValue(r.out, "final position [mm]"));
    ASSERT_EQ(end.size(), 3u) << r.out;
    // An accuracy of 1e-4 allows 0.1 mm after one metre and 1e-6 allows 0.001 mm, so the second
    // pass shows that the option really tightens the result.
    const double bound = accuracy * length;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(end[k], expected[k], bound) << k;
    // The tool's own helix distance agrees and is within the same bound.
    const std::vector<double> distances =
        Numbers(SummaryValue(r.out, "distance from exact helix [mm]")
                    .substr(4));  // "end X, largest Y"
    // Dropping the first four characters, "end ", puts the number in front, and the comma behind
    // it ends the reading. Only the distance at the end of the track is held against the bound,
    // not the largest one along it.
    ASSERT_FALSE(distances.empty()) << r.out;
    EXPECT_LT(distances[0], bound);
    // More than one step shows that the track was integrated piecewise, and a trial step has to
    // look up the field at least once, which orders the two counters.
    EXPECT_GT(std::stol(SummaryValue(r.out, "steps")), 1);
    EXPECT_GE(std::stol(SummaryValue(r.out, "field evaluations")),
              std::stol(SummaryValue(r.out, "trials")));
    const double drift = std::stod(SummaryValue(r.out, "|p| drift (relative)"));
    EXPECT_LT(std::fabs(drift), accuracy);
  }
}

// |p| is held by default in a magnetic field; --free-momentum leaves it to
// the stepper, which lets it drift over a long track.
TEST_F(NktrackTest, HoldsMomentumUnlessFreed) {
  // In 2 T the radius at 1 GeV/c is 1668 mm, so 25 m is about 2.4 turns: long enough for the free
  // stepper's drift to add up well above rounding. Both runs share these arguments and differ in
  // the one option alone.
  const std::vector<std::string> common = {
      "run", "--field", "uniform", "--bfield", "0,0,2", "--particle", "mu-",
      "-p", "1GeV", "--direction", "1,0,0", "--length", "25 m",
      "--stepper", "NkCashKarpRKF45", "--accuracy", "1e-6"};
  std::vector<std::string> freed = common;
  freed.push_back("--free-momentum");
  const Outcome held = Nktrack(common), free = Nktrack(freed);
  ASSERT_EQ(held.status, 0) << held.err;
  ASSERT_EQ(free.status, 0) << free.err;
  const double heldDrift =
      std::stod(SummaryValue(held.out, "|p| drift (relative)"));
  const double freeDrift =
      std::stod(SummaryValue(free.out, "|p| drift (relative)"));
  // The held momentum may be off by rounding only. The free one must drift more than a hundred
  // times as much; the added 1e-12 keeps that a real demand when the held drift is printed as
  // exactly zero.
  EXPECT_LT(std::fabs(heldDrift), 1e-13);
  EXPECT_GT(std::fabs(freeDrift), 100.0 * std::fabs(heldDrift) + 1e-12);
}

// A covariance carried through a uniform field: a mu- of 1 GeV/c across
// 2 T over 1 m, spreads in phi, q/p and t at the start.  In the plane of
// the circle, with Omega = -c_light B q/p its turning rate and
// theta = Omega s, a track moved onto the end's curvilinear plane (normal
// u1) by ds = -u1.dx has
//   d phi1 / d phi0 = cos theta,   d phi1 / d(q/p) = -c B sin theta / Omega,
//   d t1 / d phi0 = -(1 - cos theta) / (Omega v),
//   d t1 / d(q/p) = s m^2 / (q E c) + c B (s / Omega - sin theta / Omega^2) / v;
// the polar angle and q/p stay.  A stepper without stage fields is
// refused.
TEST_F(NktrackTest, CovarianceCarriedThroughAUniformField) {
  const double sPhi = 1e-3, sQp = 1e-6, sT = 1e-2;
  const std::string path = Scratch("start.cov");
  {
    // The block ends the stream's life, which flushes and closes the file before the program is
    // started on it.
    std::ofstream out(path);
    // The order of the six parameters shows in the places used: 2 is phi, 4 is q/p and 5 is the
    // time. The remaining variances start at zero, so the end values below have contributions from
    // these three spreads alone.
    const double diagonal[6] = {0, 0, sPhi * sPhi, 0, sQp * sQp, sT * sT};
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) out << (i == j ? diagonal[i] : 0.0) << ' ';
      out << '\n';
    }
  }
  const std::vector<std::string> arguments = {
      "run", "--field", "uniform", "--bfield", "0,0,2", "--particle", "mu-",
      "-p", "1GeV", "--direction", "1,0,0", "--length", "1 m",
      "--accuracy", "1e-9", "--covariance", path};
  const Outcome r = Nktrack(arguments);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto at = r.out.find("covariance at the end");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Reads on from the line below the heading, across line breaks, until a word that is no number.
  // More numbers than 36 are accepted; the matrix is the first 36, row by row.
  const std::vector<double> c =
      Numbers(r.out.substr(r.out.find('\n', at) + 1));
  ASSERT_GE(c.size(), 36u);
  const double s = 1000.0 * CLHEP::mm, p = 1000.0 * CLHEP::MeV;
  const double m = 105.6583755 * CLHEP::MeV, q = -1.0;
  const double cB = CLHEP::c_light * 2.0 * CLHEP::tesla;
  const double qp = q / p, energy = std::sqrt(p * p + m * m);
  const double invSpeed = energy / (p * CLHEP::c_light);
  // q is -1, so omega is positive: 0.59958 MeV/mm over 1000 MeV is 5.996e-4 per mm, and theta over
  // the metre is 0.5996 rad. The angle is large enough that cos theta = 0.826 and sin theta =
  // 0.564 both matter, so a Jacobian that ignored the bending would fail.
  const double omega = -cB * qp, theta = omega * s;
  const double phiPhi0 = std::cos(theta);
  const double phiQp = -cB * std::sin(theta) / omega;
  const double tPhi0 = -(1.0 - std::cos(theta)) / omega * invSpeed;
  const double tQp = s * m * m / (q * energy * CLHEP::c_light) +
                     cB * (s / omega - std::sin(theta) / (omega * omega)) *
                         invSpeed;
  auto element = [&](int i, int j) { return c[6 * i + j]; };
  const double kRelative = 1e-7;  // the printed digits
  // The spreads are independent at the start, so each contributes its squared derivative times its
  // variance. Here p times the q/p spread is 1e-3, the same as the phi spread, so the two parts
  // are 1e-6 cos^2 theta and 1e-6 sin^2 theta, and their sum is 1e-6.
  const double phiPhi =
      phiPhi0 * phiPhi0 * sPhi * sPhi + phiQp * phiQp * sQp * sQp;
  EXPECT_NEAR(element(2, 2), phiPhi, kRelative * phiPhi);
  // Only the spread in q/p reaches both phi and q/p at the end. Its share is the derivative -564.3
  // times 1e-12, so the element is negative, about -5.64e-10; the bound takes the absolute value
  // to stay positive.
  EXPECT_NEAR(element(2, 4), phiQp * sQp * sQp,
              kRelative * std::fabs(phiQp) * sQp * sQp);
  EXPECT_NEAR(element(4, 4), sQp * sQp, kRelative * sQp * sQp);
  // The start time goes into the end time unchanged, with a derivative of one, so its variance is
  // carried over whole. The phi and q/p parts come on top because they change the path length and
  // the speed.
  const double tt = sT * sT + tPhi0 * tPhi0 * sPhi * sPhi + tQp * tQp * sQp * sQp;
  EXPECT_NEAR(element(5, 5), tt, kRelative * tt);
  // A field along z leaves the polar angle alone, and it began without a spread. With nothing to
  // scale by, the bound has to be absolute.
  EXPECT_NEAR(element(3, 3), 0.0, 1e-20);

  // The stepper is the only change from the run that succeeded, so the refusal with status 2 can
  // come from nothing else.
  std::vector<std::string> refused = arguments;
  refused.push_back("--stepper");
  refused.push_back("NkCashKarpRKF45");
  const Outcome no = Nktrack(refused);
  EXPECT_EQ(no.status, 2);
  EXPECT_NE(no.err.find("carries no Jacobian"), std::string::npos) << no.err;
}

// --covariance-out writes the end covariance as --covariance reads it, the
// printed one to its digits.  Read back, it carries on: in a uniform field
// along z a track in the x-y plane has the same curvilinear Jacobian from
// any start in that plane, so 1 m and then 1 m more is 2 m at once.  An
// output that is the covariance read is refused, and so is an output
// without an input.
TEST_F(NktrackTest, CovarianceWrittenAtTheEndCarriesOn) {
  const std::string start = Scratch("start.cov");
  {
    std::ofstream out(start);
    // All six variances are set this time, so that every parameter has something to carry over the
    // join of the two runs. The values are parted by commas, where the test above used spaces: the
    // program takes both.
    const double diagonal[6] = {1e-2, 4e-2, 1e-6, 1e-6, 1e-12, 1e-4};
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) out << (i == j ? diagonal[i] : 0.0) << ',';
      out << '\n';
    }
  }
  // Runs the same muon over the given length. An empty `to` leaves --covariance-out away, which
  // the direct run over 2 m uses, as its result is read from the printed matrix.
  auto runOver = [](const std::string& length, const std::string& from,
                    const std::string& to) {
    std::vector<std::string> arguments = {
        "run", "--field", "uniform", "--bfield", "0,0,2", "--particle", "mu-",
        "-p", "1GeV", "--direction", "1,0,0", "--length", length,
        "--accuracy", "1e-9", "--covariance", from};
    if (!to.empty()) {
      arguments.push_back("--covariance-out");
      arguments.push_back(to);
    }
    return Nktrack(arguments);
  };
  auto printed = [](const Outcome& r) {
    const auto at = r.out.find("covariance at the end");
    EXPECT_NE(at, std::string::npos) << r.out;
    std::vector<double> c = Numbers(r.out.substr(r.out.find('\n', at) + 1));
    // The lambda returns a value, so it cannot use ASSERT, and the code goes on after a failed
    // check. Filling up to 36 with zeros keeps the indexing of its callers in range, and the zeros
    // then fail their comparisons where a value is expected.
    c.resize(36);
    return c;
  };
  const std::string middle = Scratch("middle.cov");
  const std::string end = Scratch("end.cov");
  const Outcome first = runOver("1 m", start, middle);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("covariance written to "), std::string::npos) << first.out;
  const std::vector<double> written = Numbers(ReadFile(middle));
  ASSERT_EQ(written.size(), 36u);
  const std::vector<double> shown = printed(first);
  for (int k = 0; k < 36; ++k) {
    EXPECT_NEAR(written[k], shown[k], 1e-9 * std::fabs(shown[k])) << k;  // 10 digits
    // The index on the right is the transposed one: k = 8 is row 1, column 2, and 6 * 2 + 1 = 13
    // is row 2, column 1. The equality is exact, so the file must hold both halves with the same
    // digits.
    EXPECT_EQ(written[k], written[6 * (k % 6) + k / 6]) << "symmetric, " << k;
  }

  // The second run starts again from the default position and the same direction, not from where
  // the first one ended. Only the covariance is chained, which is enough because the Jacobian does
  // not depend on the starting point in the plane.
  const Outcome second = runOver("1 m", middle, end);
  ASSERT_EQ(second.status, 0) << second.err;
  const Outcome direct = runOver("2 m", start, "");
  ASSERT_EQ(direct.status, 0) << direct.err;
  const std::vector<double> chained = Numbers(ReadFile(end));
  ASSERT_EQ(chained.size(), 36u);
  const std::vector<double> reference = printed(direct);
  // The integration's accuracy, on the scale of each element's variances.
  const double kRelative = 1e-6;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      // The diagonal elements are at 7 * i, so this is the product of the two standard deviations.
      // An off-diagonal element may be close to zero by cancellation, and a bound relative to
      // itself would then ask for more than the integration gives.
      const double scale = std::sqrt(reference[7 * i] * reference[7 * j]);
      EXPECT_NEAR(chained[6 * i + j], reference[6 * i + j], kRelative * scale + 1e-20)
          << "(" << i << ", " << j << ")";
    }
  }

  // Input and output are the same path here; the run has to be refused with status 2 and name the
  // option.
  const Outcome overwrite = runOver("1 m", start, start);
  EXPECT_EQ(overwrite.status, 2);
  EXPECT_NE(overwrite.err.find("--covariance-out"), std::string::npos) << overwrite.err;
}

TEST_F(NktrackTest, CsvRowsParseAndTheLastEqualsThePrintedFinalState) {
  const std::string csvPath = Scratch("steps.csv");
  // No length is given, so the run takes the default one, which the check against 2000 mm near the
  // end pins down.
  const Outcome r = Nktrack({"run", "--field", "uniform", "--particle", "e-",
                             "-p", "50MeV", "--bfield", "0,0,2", "--csv",
                             csvPath});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("CSV written to "), std::string::npos);
  const std::vector<std::string> lines = Lines(ReadFile(csvPath));
  ASSERT_GE(lines.size(), 3u);
  const std::vector<std::string> header = Split(lines[0], ',');
  const std::vector<std::string> expectedHeader = {
      "step", "s_mm", "x_mm", "y_mm", "z_mm", "px_MeV", "py_MeV",
      "pz_MeV", "ekin_MeV", "t_ns", "spin_x", "spin_y", "spin_z"};
  ASSERT_EQ(header, expectedHeader);
  const long steps = std::stol(SummaryValue(r.out, "steps"));
  // The start of the track is written as a row of its own with step 0. A run of 12 steps has 14
  // lines, and the row number less one is the step number, as the loop checks.
  ASSERT_EQ(static_cast<long>(lines.size()), steps + 2);  // header, start
  // Below any path length, so that the first row at s = 0 passes the test for a strictly rising s.
  double previousS = -1.0;
  std::vector<double> last;
  for (std::size_t row = 1; row < lines.size(); ++row) {
    const std::vector<std::string> fields = Split(lines[row], ',');
    ASSERT_EQ(fields.size(), header.size()) << lines[row];
    std::vector<double> values;
    for (const std::string& field : fields) {
      bool ok = false;
      values.push_back(ParseDouble(field, ok));
      ASSERT_TRUE(ok) << "row " << row << ": '" << field << "'";
    }
    EXPECT_EQ(values[0], static_cast<double>(row - 1));
    EXPECT_GT(values[1], previousS) << "row " << row;
    previousS = values[1];
    last = values;
  }
  // The values are collected in the order of the CSV columns after "step": s, three of position,
  // three of momentum, energy, time and three of spin. That makes 12 against the 13 columns, and
  // printed[k] belongs to last[k + 1].
  std::vector<double> printed = {
      std::stod(SummaryValue(r.out, "final s [mm]"))};
  for (const char* label : {"final position [mm]", "final momentum [MeV/c]",
                            "final kinetic energy [MeV]", "final time [ns]",
                            "final spin"}) {
    for (double v : Numbers(SummaryValue(r.out, label))) printed.push_back(v);
  }
  ASSERT_EQ(printed.size(), last.size() - 1);
  // The summary prints ten significant digits of the row's exact values.
  for (std::size_t k = 0; k < printed.size(); ++k) {
    // The row is rounded to the summary's digits and parsed again, so both sides come from the
    // same decimal text and can be compared for equality. A tolerance would hide a summary taken
    // from another step.
    char ten[40];
    std::snprintf(ten, sizeof ten, "%.10g", last[k + 1]);
    EXPECT_EQ(std::stod(ten), printed[k]) << header[k + 1];
  }
  // The time of flight of a 50 MeV/c electron over 2 m is s / v, and the
  // row holds it to the last bit (ten digits would be 1e-10 off).
  const double mass = 0.51099895, p = 50.0;
  // The speed is p c / E. For this electron E is 50.0026 MeV, and 2000 mm take about 6.6716 ns.
  // The bound of 4e-16 is less than two units of double rounding, 2.2e-16 each.
  const double expectedTime =
      last[1] * std::sqrt(p * p + mass * mass) / (p * CLHEP::c_light);
  EXPECT_NEAR(last[1], 2000.0, 1e-9);
  EXPECT_NEAR(last[9], expectedTime, 4e-16 * expectedTime);
}

// The pixel centres of the elements `<tag ... x=".." y=".."` (rects: their
// centre from x, y, width and height) and the last point of each polyline.
std::vector<std::pair<double, double>> RectCentres(const std::string& svg,
                                                    const std::string& width) {
  // Picks the rects by the text of their width, not by its value: "12.00" finds the end markers,
  // while "12" would find none. The half width is added to y as well, so the points are centres
  // for square rects.
  std::vector<std::pair<double, double>> centres;
  for (std::size_t at = svg.find("<rect x=\""); at != std::string::npos;
       at = svg.find("<rect x=\"", at + 1)) {
    const std::string tag = svg.substr(at, svg.find('>', at) - at);
    if (tag.find("width=\"" + width + "\"") == std::string::npos) continue;
    // stod stops at the closing quote, so the number need not be cut out first. The three
    // characters skipped are the attribute's letter, the equals sign and the opening quote.
    const double x = std::stod(tag.substr(tag.find("x=\"") + 3));
    const double y = std::stod(tag.substr(tag.find("y=\"") + 3));
    const double half = 0.5 * std::stod(width);
    centres.emplace_back(x + half, y + half);
  }
  return centres;
}

// The stroke colour tells the tracks from any other polyline of the picture. The ends come in
// document order, which is how the callers pair them with the markers.
std::vector<std::pair<double, double>> PolylineEnds(const std::string& svg) {
  std::vector<std::pair<double, double>> ends;
  for (std::size_t at = svg.find("<polyline fill=\"none\" stroke=\"#1f5fa8\"");
       at != std::string::npos;
       at = svg.find("<polyline fill=\"none\" stroke=\"#1f5fa8\"", at + 1)) {
    // The eight characters skipped are those of points=" itself, so `open` is at the first
    // coordinate.
    const std::size_t open = svg.find("points=\"", at) + 8;
    std::string points = svg.substr(open, svg.find('"', open) - open);
    while (!points.empty() && points.back() == ' ') points.pop_back();
    // The list holds "x,y" pairs parted by spaces, and a space after the last pair has been taken
    // off above; it would otherwise leave an empty last word. With a single pair rfind gives npos,
    // and adding one wraps to 0, which takes the whole text.
    const std::string last = points.substr(points.rfind(' ') + 1);
    ends.emplace_back(std::stod(last), std::stod(last.substr(last.find(',') + 1)));
  }
  return ends;
}

TEST_F(NktrackTest, SvgIsWellFormedAndShowsBothProjectionsTheFieldAndTheEnd) {
  const std::string svgPath = Scratch("track.svg");
  const Outcome r = Nktrack({"run", "--field", "uniform", "--svg", svgPath});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = ReadFile(svgPath);
  const XmlSummary xml = CheckXml(svg);
  ASSERT_EQ(xml.error, "");
  EXPECT_EQ(xml.root, "svg");
  EXPECT_EQ(xml.elements.at("svg"), 1);
  const long steps = std::stol(SummaryValue(r.out, "steps"));
  // Every step point in both projections, the two legend markers, and the
  // field symbol: a dot in a circle for a field out of the page (+z), with
  // no arrow (it has no part in the x-y plane).
  EXPECT_EQ(xml.elements.at("circle"), 2 * (steps + 1) + 2 + 2);
  EXPECT_EQ(xml.elements.at("polyline"), 2);  // the tracks; no arrow head
  // The labels are compared with whole text elements, so the single letter "B" cannot be satisfied
  // by a longer text that contains it.
  for (const char* label :
       {"x [mm]", "y [mm]", "z [mm]", "r [mm]", "x-y projection",
        "z-r projection", "end", "B",
        "field uniform: NkUniformMagField, set by --bfield; B = (0, 0, 1) T"}) {
    EXPECT_NE(std::find(xml.texts.begin(), xml.texts.end(), label),
              xml.texts.end())
        << label;
  }
  // The end marker of each projection sits on the last point of its track
  // (the third marker is the legend's).
  const auto markers = RectCentres(svg, "12.00");
  const auto ends = PolylineEnds(svg);
  ASSERT_EQ(markers.size(), 3u);
  ASSERT_EQ(ends.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    // Two numbers rounded to two decimals, as the marker's width of 12.00 is written, can differ
    // by 0.005 + 0.005 for the same point. The bound of 0.011 pixel is just above that.
    EXPECT_NEAR(markers[k].first, ends[k].first, 0.011) << k;
    EXPECT_NEAR(markers[k].second, ends[k].second, 0.011) << k;
  }
}

// A long run streams every step to the CSV and keeps a thinned picture.
TEST_F(NktrackTest, LongRunStreamsEveryRowAndThinsThePicture) {
  const std::string csvPath = Scratch("long.csv"), svgPath = Scratch("long.svg");
  const Outcome r = Nktrack({"run", "--field", "uniform", "--max-step", "0.2",
                             "--csv", csvPath, "--svg", svgPath});
  ASSERT_EQ(r.status, 0) << r.err;
  const long steps = std::stol(SummaryValue(r.out, "steps"));
  // Steps of at most 0.2 mm over the default 2 m make no fewer than 2000 / 0.2 = 10000, which puts
  // the run well above the 4001 points the picture may hold.
  ASSERT_GE(steps, 10000);
  const std::vector<std::string> rows = Lines(ReadFile(csvPath));
  ASSERT_EQ(static_cast<long>(rows.size()), steps + 2);
  EXPECT_EQ(Split(rows.back(), ',')[0], std::to_string(steps));
  // Compared as text: the s of the last row must be printed with the same characters as in the
  // summary.
  EXPECT_EQ(Split(rows.back(), ',')[1], SummaryValue(r.out, "final s [mm]"));
  const std::string svg = ReadFile(svgPath);
  const XmlSummary xml = CheckXml(svg);
  ASSERT_EQ(xml.error, "");
  // Takes off the four circles that are not step points (two in the legend, two in the field
  // symbol) and halves the rest for the two projections: 8006 circles would be 4001 points. The
  // lower bound of 2000 makes sure the thinning leaves a dense track.
  const int drawn = (xml.elements.at("circle") - 4) / 2;
  EXPECT_LE(drawn, 4001);
  EXPECT_GE(drawn, 2000);
  EXPECT_NE(svg.find("(" + std::to_string(steps) + " steps, " +
                     std::to_string(drawn) + " of them drawn)"),
            std::string::npos);
  // Thinned or not, the picture ends where the track does.
  const auto markers = RectCentres(svg, "12.00");
  const auto ends = PolylineEnds(svg);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_NEAR(markers[0].first, ends[0].first, 0.011);
}

// A track of a few ulps of transverse motion far from the origin: the axis
// of that range gets its two ends rather than ticks without end.
TEST_F(NktrackTest, SvgOfATinyRangeFarFromTheOriginStaysSmall) {
  // Near 1e9 mm neighbouring doubles are 1.2e-7 mm apart, and a slope of 3e-10 over 2000 mm moves
  // the track by 6e-7 mm, some five of these. A tick spacing chosen for such a range is lost when
  // added to 1e9, so a loop over ticks would not get ahead.
  const std::string svgPath = Scratch("far.svg");
  const Outcome r = Nktrack({"run", "--field", "uniform", "--position",
                             "1e9,0,0", "--direction", "3e-10,0,1", "--svg",
                             svgPath});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = ReadFile(svgPath);
  // The size stands in for the number of ticks: a picture that kept adding them would grow far
  // beyond this.
  EXPECT_LT(svg.size(), 100000u);
  EXPECT_EQ(CheckXml(svg).error, "");
}

// An output replaces an existing file whole, and only when the run is
// complete: a run that stops early leaves the old file, and no temporary
// file stays behind either way.
TEST_F(NktrackTest, OutputsReplaceOldFilesOnlyWhenTheRunIsComplete) {
  const std::string csvPath = Scratch("kept.csv");
  const std::string old = "an older file that must survive a failed run\n";
  { std::ofstream(csvPath) << old; }
  // The stepper's name is not a known one, so the run is refused as bad input, and the file must
  // not have been touched by then.
  const Outcome refused =
      Nktrack({"run", "--field", "uniform", "--stepper", "RK4", "--csv", csvPath});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(ReadFile(csvPath), old);

  // A run that spends its step budget writes what it tracked, says that it
  // is partial, and exits 1.
  const std::string svgPath = Scratch("kept.svg");
  const Outcome stopped = Nktrack({"run", "--field", "uniform", "--max-steps", "3",
                                   "--csv", csvPath, "--svg", svgPath});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.err.find("stopped after 3 steps"), std::string::npos)
      << stopped.err;
  EXPECT_NE(stopped.err.find("the --csv and --svg files hold the partial track, up to s = "),
            std::string::npos)
      << stopped.err;
  EXPECT_NE(stopped.out.find("partial CSV written to "), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("partial SVG written to "), std::string::npos) << stopped.out;
  const std::vector<std::string> partialRows = Lines(ReadFile(csvPath));
  ASSERT_EQ(partialRows.size(), 5u);  // the header, the start, three steps
  EXPECT_EQ(partialRows[0].rfind("step,s_mm,", 0), 0u);
  // Row 4 is the third step, after the header and the start. Its s must agree with the summary to
  // 1e-9 of itself, in keeping with the ten digits printed there.
  const double partialS = std::stod(Split(partialRows[4], ',')[1]);
  EXPECT_NEAR(partialS, std::stod(SummaryValue(stopped.out, "final s [mm]")),
              1e-9 * partialS);
  EXPECT_NE(ReadFile(svgPath).find("(partial: stopped at s = "), std::string::npos);

  // The file at this path now holds the partial track of the run before, and a complete run has to
  // replace that too. Neither its rows nor the first old text may remain.
  const Outcome done = Nktrack({"run", "--field", "uniform", "--csv", csvPath});
  ASSERT_EQ(done.status, 0) << done.err;
  const std::string written = ReadFile(csvPath);
  EXPECT_EQ(written.rfind("step,s_mm,", 0), 0u);
  EXPECT_EQ(written.find("older file"), std::string::npos);

  // The temporary files were hidden names next to the output.
  const std::string folder = csvPath.substr(0, csvPath.rfind('/'));
  const std::string stem = csvPath.substr(csvPath.rfind('/') + 1);
  std::string leftovers;
  // The names begin with a dot, hence ls -a, and grep -F takes the dots in the pattern literally.
  // grep exits with 1 when nothing matches, which is the good case here, and "|| true" keeps that
  // from being the status of the line.
  const std::string command = "ls -a " + Quoted(folder) + " | grep -F " +
                              Quoted("." + stem + ".nktrack-") + " || true";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) leftovers += buffer;
  pclose(pipe);
  EXPECT_EQ(leftovers, "");
}

// Field values with units mean what they say: each pair of runs ends at
// the same point.
TEST_F(NktrackTest, FieldValuesWithUnitsMatchThePlainNumbers) {
  // The two argument lists of a case describe the same run, once with a unit and once in the
  // option's own default unit.
  struct UnitCase {
    std::string name;
    std::vector<std::string> withUnit, plain;
  };
  // The plain values show the default units: 20 kG is 2 T, 500 mT is 0.5 T, 5 kV/cm is 0.5 kV/mm,
  // 0.2 T/cm is 20 T/m and 0.25 GeV/c is 250 MeV/c. One unit at the end of a vector counts for all
  // three numbers, and a single number is the component along z.
  const UnitCase cases[] = {
      {"kilogauss", {"--field", "uniform", "--bfield", "0,0,20 kG"},
       {"--field", "uniform", "--bfield", "0,0,2"}},
      {"one number along z", {"--field", "uniform", "--bfield", "1.5 tesla"},
       {"--field", "uniform", "--bfield", "0,0,1.5"}},
      {"lower-case unit", {"--field", "uniform", "--bfield", "0,500,0 mt"},
       {"--field", "uniform", "--bfield", "0,0.5,0"}},
      {"kV/cm", {"--field", "electric", "--efield", "0,0,5 kV/cm"},
       {"--field", "electric", "--efield", "0,0,0.5"}},
      {"T/cm", {"--field", "quadrupole", "--gradient", "0.2 t/cm"},
       {"--field", "quadrupole", "--gradient", "20"}},
      {"GeV in lower case", {"--field", "uniform", "-p", "0.25 gev"},
       {"--field", "uniform", "-p", "250"}},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> a = {"run"}, b = {"run"};
    a.insert(a.end(), c.withUnit.begin(), c.withUnit.end());
    b.insert(b.end(), c.plain.begin(), c.plain.end());
    const Outcome withUnit = Nktrack(a), plain = Nktrack(b);
    ASSERT_EQ(withUnit.status, 0) << withUnit.err;
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<double> x = Numbers(SummaryValue(withUnit.out, "final position [mm]"));
    const std::vector<double> y = Numbers(SummaryValue(plain.out, "final position [mm]"));
    ASSERT_EQ(x.size(), 3u);
    ASSERT_EQ(y.size(), 3u);
    // Relative for large coordinates and absolute near zero, where the added 1 takes over: a
    // coordinate of 0 may be off by 1e-9 mm and one of 999 mm by 1e-6 mm.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k], y[k], 1e-9 * (1.0 + std::fabs(y[k])));
  }
}

TEST_F(NktrackTest, CompareListsEveryStepperWithItsCostAndError) {
  const Outcome list = Nktrack({"list", "steppers"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> steppers;
  // The steppers are taken from the program's own list, so a new one joins this test without a
  // change here. Its lines are indented by two spaces, unlike a heading, and the name ends at the
  // next space.
  for (const std::string& line : Lines(list.out)) {
    if (line.rfind("  ", 0) == 0) {
      steppers.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  ASSERT_FALSE(steppers.empty());

  const std::string csvPath = Scratch("compare.csv");
  const std::string svgPath = Scratch("compare.svg");
  const Outcome r = Nktrack({"compare", "--field", "uniform", "--particle",
                             "proton", "-p", "100 MeV", "--length", "500",
                             "--accuracy", "1e-6", "--csv", csvPath, "--svg",
                             svgPath});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("against the exact helix"), std::string::npos);
  const std::vector<std::string> rows = Lines(ReadFile(csvPath));
  // One row for each listed stepper below the header, in the order of the list, so row k + 1
  // belongs to steppers[k]. A stepper that cannot be used keeps its row and says so in its status.
  ASSERT_EQ(rows.size(), steppers.size() + 1);
  EXPECT_EQ(rows[0],
            "stepper,status,steps,trials,field_evaluations,end_error_mm,time_s,"
            "accuracy");
  for (std::size_t k = 0; k < steppers.size(); ++k) {
    SCOPED_TRACE(steppers[k]);
    EXPECT_NE(r.out.find("\n" + steppers[k] + " "), std::string::npos);
    const std::vector<std::string> fields = Split(rows[k + 1], ',');
    ASSERT_EQ(fields.size(), 8u) << rows[k + 1];
    EXPECT_EQ(fields[0], steppers[k]);
    EXPECT_EQ(fields[7], "1e-06");
    // The quotes belong to the field, because Split does not take them off.
    if (fields[1] != "\"ok\"") continue;  // not applicable to this equation
    bool ok = false;
    EXPECT_GT(ParseDouble(fields[4], ok), 0.0);
    const double error = ParseDouble(fields[5], ok);
    ASSERT_TRUE(ok);
    // Every stepper that runs holds its end point to the accuracy bound.
    EXPECT_LT(error, 1e-6 * 500.0 * 10.0);
  }
  const XmlSummary xml = CheckXml(ReadFile(svgPath));
  EXPECT_EQ(xml.error, "");
  EXPECT_EQ(xml.root, "svg");
}

// A sweep over accuracies: one CSV row per stepper and accuracy, and for
// each error asked the fastest of the rows that ended within it, of every
// stepper and of NkClassicalRK4; an error no run reaches says so.
TEST_F(NktrackTest, CompareSweepNamesTheFastestRunWithinEachError) {
  const std::string csvPath = Scratch("sweep.csv");
  const Outcome r = Nktrack(
      {"compare", "--field", "uniform", "--particle", "proton", "-p",
       "100 MeV", "--length", "500", "--accuracies", "1e-4,1e-7",
       "--at-error", "1e-3,1e-30", "--repeat", "2", "--csv", csvPath});
  ASSERT_EQ(r.status, 0) << r.err;
  // One usable row of the sweep. The accuracy is kept as text, to be matched with the word printed
  // in the report.
  struct Run {
    std::string stepper, accuracy;
    double error, seconds;
  };
  std::vector<Run> runs;
  std::set<std::string> accuracies;
  for (const std::string& line : Lines(ReadFile(csvPath))) {
    const std::vector<std::string> f = Split(line, ',');
    ASSERT_EQ(f.size(), 8u) << line;
    // Also drops the header, whose second field is the word status without quotes.
    if (f[1] != "\"ok\"") continue;
    bool ok = true;
    runs.push_back({f[0], f[7], ParseDouble(f[5], ok), ParseDouble(f[6], ok)});
    ASSERT_TRUE(ok) << line;
    accuracies.insert(f[7]);
  }
  // Compares the texts as the program writes them: 1e-4 becomes 0.0001, while 1e-7 keeps its
  // exponent. Both must occur among the runs that succeeded.
  EXPECT_EQ(accuracies, (std::set<std::string>{"0.0001", "1e-07"}));

  // "  of every stepper       NkX at accuracy A: N field evals, E mm, T s"
  auto fastest = [&](const std::string& label, const std::string& only) {
    SCOPED_TRACE(label);
    const std::size_t at = r.out.find(label);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream line(r.out.substr(at + label.size()));
    std::string stepper, word, accuracy;
    // The words are the stepper, "at", "accuracy" and the value with its colon, such as "1e-07:";
    // the second reading into `word` overwrites the first.
    line >> stepper >> word >> word >> accuracy;
    accuracy.pop_back();  // the colon
    double best = 1e300;
    for (const Run& run : runs) {
      if (run.error <= 1e-3 && (only.empty() || run.stepper == only)) {
        best = std::min(best, run.seconds);
      }
    }
    bool found = false;
    for (const Run& run : runs) {
      if (run.stepper == stepper && run.accuracy == accuracy) {
        found = true;
        EXPECT_LE(run.error, 1e-3);
        // Both times come from the same CSV column, so the named run must have exactly the
        // smallest one. Two runs that tie satisfy this whichever is named.
        EXPECT_EQ(run.seconds, best);
      }
    }
    EXPECT_TRUE(found) << stepper << " " << accuracy;
  };
  // The label spans the line break, which ties the line for every stepper to the heading of this
  // one error and not to that of another.
  fastest("fastest at end error <= 0.001 mm:\n  of every stepper", "");
  fastest("of NkClassicalRK4", "NkClassicalRK4");
  EXPECT_NE(r.out.find("time against NkClassicalRK4: "), std::string::npos);
  // No run ends within 1e-30 mm, so this section has no winner. The search for the message starts
  // at its heading, so that text from another section cannot serve.
  const std::size_t none = r.out.find("fastest at end error <= 1e-30 mm:");
  ASSERT_NE(none, std::string::npos);
  EXPECT_NE(r.out.find("no run ended within it", none), std::string::npos);
}

// Makes no check of the count: the callers assert three values before they use an index.
std::vector<double> Vector3(const Outcome& r, const std::string& label) {
  return Numbers(SummaryValue(r.out, label));
}

// A proton through a uniform electric field at an angle: the kinetic
// energy gained is q E . (x - x0), here E times the distance along z.
TEST_F(NktrackTest, ElectricFieldGivesTheEnergyOfTheWorkDone) {
  const Outcome r = Nktrack({"run", "--field", "electric", "--efield",
                             "0,0,1", "--particle", "proton", "-p", "100 MeV",
                             "--direction", "0,1,1", "--length", "1 m"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("equation NkEqMagElectricField"), std::string::npos);
  const double mass = 938.27208816, p = 100.0;
  const double startEnergy = std::sqrt(p * p + mass * mass) - mass;
  // In CLHEP units this is 0.001 MeV/mm for a unit charge, so each millimetre of z adds 0.001 MeV
  // to the 5.314 MeV the proton starts with. The expected energy uses the printed end point, so
  // the check does not depend on the shape of the path.
  const double fieldStrength = 1.0 * CLHEP::kilovolt / CLHEP::mm;
  const std::vector<double> end = Vector3(r, "final position [mm]");
  ASSERT_EQ(end.size(), 3u);
  const double epsEnergy = 1e-6 * CLHEP::MeV;
  EXPECT_NEAR(std::stod(SummaryValue(r.out, "final kinetic energy [MeV]")),
              startEnergy + fieldStrength * end[2], epsEnergy);
}

// A slow proton under --gravity in m/s^2 moves as Newton says: thrown
// horizontally it follows the parabola y = -g x^2 / (2 v^2), and thrown
// straight down it covers v0 t + g t^2 / 2 in the time printed.
TEST_F(NktrackTest, GravityThrowsAndDropsAsNewtonSays) {
  const double g = 9.81 * CLHEP::m / (CLHEP::s * CLHEP::s);
  const double mass = 938.2720882 * CLHEP::MeV;
  const double momentum = 3.1297e-5 * CLHEP::MeV;  // about 10 m/s
  // At this momentum v is close to p c / m: 3.1297e-5 / 938.27 x 299.79 = 1.0e-5 mm/ns, which is
  // 10 m/s.
  const double speed = momentum * CLHEP::c_light /
                       std::sqrt(momentum * momentum + mass * mass);
  const double epsPos = 1e-4 * CLHEP::mm;
  const double epsTime = 1e-8;  // relative
  const std::vector<std::string> common = {
      "run", "--field", "gravity", "--gravity", "0,-9.81,0", "--particle",
      "proton", "-p", "3.1297e-5 MeV", "--length", "1 m", "--accuracy", "1e-8"};

  std::vector<std::string> throwing = common;
  throwing.insert(throwing.end(), {"--direction", "1,0,0"});
  const Outcome thrown = Nktrack(throwing);
  ASSERT_EQ(thrown.status, 0) << thrown.err;
  const std::vector<double> end = Vector3(thrown, "final position [mm]");
  ASSERT_EQ(end.size(), 3u);
  // The length is measured along the curved path, so x ends a little short of 1 m. Taking x from
  // the output keeps the parabola exact; the drop is about 49 mm.
  EXPECT_NEAR(end[1], -g * end[0] * end[0] / (2.0 * speed * speed), epsPos);
  const double time = std::stod(SummaryValue(thrown.out, "final time [ns]"));
  // Gravity has no part along x, so the horizontal speed stays what it was and the time is simply
  // x over the starting speed.
  EXPECT_NEAR(time, end[0] / speed, epsTime * time);

  std::vector<std::string> dropping = common;
  dropping.insert(dropping.end(), {"--direction", "0,-1,0"});
  const Outcome dropped = Nktrack(dropping);
  ASSERT_EQ(dropped.status, 0) << dropped.err;
  const double length = 1.0 * CLHEP::m;
  // The positive root of v0 t + g t^2 / 2 = length. With 10 m/s and 1 m it is (sqrt(119.62) - 10)
  // / 9.81 = 0.0955 s, against 0.1 s without gravity, a difference far above the tolerance.
  const double fallTime =
      (std::sqrt(speed * speed + 2.0 * g * length) - speed) / g;
  EXPECT_NEAR(std::stod(SummaryValue(dropped.out, "final time [ns]")), fallTime,
              epsTime * fallTime);
  const std::vector<double> bottom = Vector3(dropped, "final position [mm]");
  ASSERT_EQ(bottom.size(), 3u);
  EXPECT_NEAR(bottom[1], -length, epsPos);
  EXPECT_NEAR(bottom[0], 0.0, epsPos);
}

// Tracked forward through the solenoid field, then backwards (force
// reversed) from the end with the momentum reversed: it comes back to the
// start.
TEST_F(NktrackTest, BackwardTrackingRetracesTheForwardPath) {
  // Both runs share the field, the particle, the momentum and the length. The way back may use the
  // starting momentum again because a magnetic field leaves |p| unchanged.
  const std::vector<std::string> common = {"--field", "solenoid",
                                           "--particle", "mu-", "-p",
                                           "1 GeV", "--length", "2 m",
                                           "--accuracy", "1e-7"};
  std::vector<std::string> forward = {"run", "--direction", "1,0,1"};
  forward.insert(forward.end(), common.begin(), common.end());
  const Outcome there = Nktrack(forward);
  ASSERT_EQ(there.status, 0) << there.err;
  const std::vector<double> end = Vector3(there, "final position [mm]");
  const std::vector<double> p = Vector3(there, "final momentum [MeV/c]");
  ASSERT_EQ(end.size(), 3u);
  ASSERT_EQ(p.size(), 3u);
  std::ostringstream position, direction;
  // With 17 digits a double survives being written and read again, so the second run starts from
  // just the values parsed here. The default of six digits would move the start by far more than
  // the test allows.
  position.precision(17);
  direction.precision(17);
  position << end[0] << ',' << end[1] << ',' << end[2];
  direction << -p[0] << ',' << -p[1] << ',' << -p[2];
  std::vector<std::string> backward = {"run", "--backward", "--position",
                                       position.str(), "--direction",
                                       direction.str()};
  backward.insert(backward.end(), common.begin(), common.end());
  const Outcome back = Nktrack(backward);
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_NE(back.out.find("equation NkErrorMag_UsualEqRhs"), std::string::npos);
  const std::vector<double> start = Vector3(back, "final position [mm]");
  ASSERT_EQ(start.size(), 3u);
  // Accuracy x the 4000 mm there and back, times ten: 0.004 mm.
  const double epsPos = 1e-7 * 2.0 * 2000.0 * 10.0;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(start[k], 0.0, epsPos) << k;
}

// A mu+ moving across a uniform field: its spin turns faster than its
// momentum by a gamma times the turning angle (the g-2 precession).
TEST_F(NktrackTest, SpinRunsAheadOfTheMomentumByTheAnomaly) {
  const Outcome r = Nktrack({"run", "--field", "uniform", "--bfield",
                             "0,0,1", "--particle", "mu+", "-p", "1 GeV",
                             "--direction", "1,0,0", "--spin", "1,0,0",
                             "--length", "10 m", "--accuracy", "1e-7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("equation NkMag_SpinEqRhs"), std::string::npos);
  const std::vector<double> p = Vector3(r, "final momentum [MeV/c]");
  const std::vector<double> spin = Vector3(r, "final spin");
  ASSERT_EQ(p.size(), 3u);
  ASSERT_EQ(spin.size(), 3u);
  const double mass = 105.6583755, momentum = 1000.0, anomaly = 1.16592059e-3;
  const double gamma = std::sqrt(momentum * momentum + mass * mass) / mass;
  // 0.29979 / 1000 per mm over 10000 mm is 2.998 rad. With gamma = 9.517 the spin should lead by
  // 0.00116592 x 9.517 x 2.998 = 0.03327 rad, about three thousand times the tolerance.
  const double turn = CLHEP::c_light * (1.0 * CLHEP::tesla) / momentum * 10000.0;
  // Positive charge about +z turns clockwise: the spin is behind in angle.
  const double lead = std::atan2(p[0] * spin[1] - p[1] * spin[0],
                                 p[0] * spin[0] + p[1] * spin[1]);
  const double epsAngle = 1e-5;
  EXPECT_NEAR(lead, -anomaly * gamma * turn, epsAngle);
  // The spin starts in the plane of the motion and turns about z, so its whole unit length must
  // still be in x and y.
  EXPECT_NEAR(std::hypot(spin[0], spin[1]), 1.0, 1e-6);
}

// The cached field answers most calls without evaluating the field.
TEST_F(NktrackTest, FieldCacheSavesEvaluations) {
  const Outcome plain = Nktrack({"run", "--field", "solenoid"});
  const Outcome cached =
      Nktrack({"run", "--field", "solenoid", "--field-cache", "5 mm"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(cached.status, 0) << cached.err;
  // With the cache the summary has two counters: how often the field itself was evaluated, and how
  // often it was asked for. The first must fall below that of the plain run and below the second.
  const long evaluations = std::stol(SummaryValue(cached.out, "field evaluations"));
  EXPECT_LT(evaluations, std::stol(SummaryValue(plain.out, "field evaluations")));
  EXPECT_GT(std::stol(SummaryValue(cached.out, "field calls (cache)")),
            evaluations);
}

// The gun on one thread and on four writes the same CSV, byte for byte: one
// row per particle in particle order.  The drawn particles keep to their
// distribution, and every end point lies on its exact helix in the uniform
// field, with |p| kept.
TEST_F(NktrackTest, GunGivesTheSameRowsOnOneAndOnFourThreads) {
  const int particles = 300;
  const double accuracy = 1e-6;
  const double length = 1.0 * CLHEP::m;
  const Hep3Vector field(0, 0, 1.5 * CLHEP::tesla);
  const Hep3Vector axis = Hep3Vector(1, 0, 1).unit();
  const double spread = 20.0 * CLHEP::deg;
  std::string csv[2];
  // Everything but the number of threads and the file is the same in the two passes, the seed
  // included, so any difference in the rows would come from how the work was shared out.
  for (int run = 0; run < 2; ++run) {
    const std::string threads = run == 0 ? "1" : "4";
    const std::string path = Scratch("gun" + threads + ".csv");
    const Outcome r = Nktrack(
        {"gun", "--field", "uniform", "--bfield", "0,0,1.5", "--particle",
         "mu-,mu+", "-p", "200 MeV", "--momentum-max", "2 GeV", "--direction",
         "1,0,1", "--spread", "20", "--length", "1 m", "--accuracy", "1e-6",
         "-n", std::to_string(particles), "-t", threads, "--seed", "7",
         "--csv", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Not a terminal: a one-line summary instead of the progress bar.
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_NE(r.out.find("tracked 300 of 300 particles on " + threads +
                         " threads in "),
              std::string::npos)
        << r.out;
    EXPECT_GT(std::stod(SummaryValue(r.out, "particles per second")), 0.0);
    EXPECT_GT(std::stod(SummaryValue(r.out, "steps per second")), 0.0);
    EXPECT_EQ(SummaryValue(r.out, "steps per particle").rfind("min ", 0), 0u)
        << r.out;
    EXPECT_NE(SummaryValue(r.out, "field evaluations per particle"), "");
    csv[run] = ReadFile(path);
  }
  EXPECT_EQ(csv[0], csv[1]);

  const std::vector<std::string> lines = Lines(csv[0]);
  ASSERT_EQ(lines.size(), static_cast<size_t>(particles + 1));
  const std::vector<std::string> header = Split(lines[0], ',');
  // Finds columns by name, so the checks below do not depend on their order. The name has to be
  // one of the header: the position found is used as an index into a row without a further check.
  auto column = [&header](const std::string& name) {
    return std::find(header.begin(), header.end(), name) - header.begin();
  };
  int negative = 0;
  for (int i = 1; i <= particles; ++i) {
    const std::vector<std::string> row = Split(lines[i], ',');
    ASSERT_EQ(row.size(), header.size()) << lines[i];
    EXPECT_EQ(row[0], std::to_string(i - 1));
    EXPECT_EQ(row[column("status")], "done");
    // The two types have opposite charges and so bend opposite ways; the exact helix needs the
    // sign of the one drawn.
    const double charge = row[column("type")] == "mu-" ? -1.0 : 1.0;
    negative += charge < 0;
    const double p0 = std::stod(row[column("p0_MeV")]);
    EXPECT_TRUE(p0 >= 200.0 && p0 <= 2000.0) << p0;
    const Hep3Vector direction(std::stod(row[column("dir_x")]),
                               std::stod(row[column("dir_y")]),
                               std::stod(row[column("dir_z")]));
    // The spread is the largest angle to the axis, not the full opening of the cone. The small
    // addition covers rounding in a direction drawn right at the edge.
    EXPECT_LE(direction.angle(axis), spread + 1e-12);
    // Each particle gets its own reference, built from the momentum and direction in its row and
    // starting at the origin. Rows that had been mixed up between particles would miss it.
    const nktest::HelixReference helix(Hep3Vector(), p0 * direction, charge,
                                       field);
    const Hep3Vector end(std::stod(row[column("x_mm")]),
                         std::stod(row[column("y_mm")]),
                         std::stod(row[column("z_mm")]));
    const Hep3Vector momentum(std::stod(row[column("px_MeV")]),
                              std::stod(row[column("py_MeV")]),
                              std::stod(row[column("pz_MeV")]));
    EXPECT_EQ(std::stod(row[column("s_mm")]), length);
    EXPECT_TRUE(nktest::VectorsNear(end, helix.Position(length),
                                    accuracy * length));
    EXPECT_NEAR(momentum.mag(), p0, accuracy * p0);
  }
  // Both types drawn, about equally often.
  EXPECT_GT(negative, particles / 3);
  EXPECT_LT(negative, 2 * particles / 3);
}

// A map of the solenoid written by `nktrack map`, tracked through by `run`,
// ends where tracking through the analytic solenoid ends; the same map
// converted to text tracks the same way; a damaged map file is refused with
// the file, the byte offset and what is wrong.
TEST_F(NktrackTest, MapOfTheSolenoidTracksLikeTheSolenoid) {
  const double epsMap = 0.1 * CLHEP::mm;
  const double epsConversion = 1e-6 * CLHEP::mm;
  const std::string binary = Scratch("solenoid.nkmap");
  const std::string text = Scratch("solenoid.txt");
  const Outcome made = Nktrack({"map", "--field", "solenoid", "--geometry", "cylindrical",
                                "--r", "0,2500", "--z", "-1000,1000", "--spacing", "10",
                                "-o", binary});
  ASSERT_EQ(made.status, 0) << made.err;
  // Both ends of a range are nodes: 2500 / 10 + 1 = 251 in r and 2000 / 10 + 1 = 201 in z.
  EXPECT_EQ(SummaryValue(made.out, "nodes"), "251 x 201");
  const Outcome converted = Nktrack({"map", "--from", binary, "--format", "text", "-o", text});
  ASSERT_EQ(converted.status, 0) << converted.err;

  // Starts 2134 mm from the axis, inside the map's 2500 mm, and heads inward across the magnet.
  // The fine accuracy keeps the stepping error small beside the 0.1 mm allowed for the
  // interpolation.
  const std::vector<std::string> track = {
      "--position", "-2075,500,-625", "--direction", "0.6021,-0.7583,0.25",
      "-p", "1 GeV", "--length", "5 m", "--accuracy", "1e-8"};
  // Wraps the field's arguments into a complete run of the common track. A run without three
  // coordinates is reported and gives the origin, so the caller still has a vector to compare.
  auto endOf = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "run");
    arguments.insert(arguments.end(), track.begin(), track.end());
    const Outcome r = Nktrack(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<double> v = Numbers(SummaryValue(r.out, "final position [mm]"));
    EXPECT_EQ(v.size(), 3u) << r.out;
    return v.size() == 3 ? Hep3Vector(v[0], v[1], v[2]) : Hep3Vector();
  };
  const Hep3Vector analytic = endOf({"--field", "solenoid"});
  const Hep3Vector throughBinary = endOf({"--field", "map", "--map", binary});
  const Hep3Vector throughText = endOf({"--field", "map", "--map", text});
  EXPECT_TRUE(nktest::VectorsNear(throughBinary, analytic, epsMap));
  // Makes sure that the agreement means something: the track must have travelled more than a metre
  // from its start.
  EXPECT_GT((throughBinary - Hep3Vector(-2075, 500, -625)).mag(), 1.0 * CLHEP::m);
  EXPECT_TRUE(nktest::VectorsNear(throughText, throughBinary, epsConversion));

  const std::string damaged = Scratch("damaged.nkmap");
  {
    std::ofstream out(damaged, std::ios::binary);
    // Keeps the first 500 bytes, so the start of the file is intact and the data breaks off. The
    // offset in the expected message is this same 500.
    out << ReadFile(binary).substr(0, 500);
  }
  const Outcome refused = Nktrack({"run", "--field", "map", "--map", damaged});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find(damaged + ": byte 500: the file ends at byte 500"),
            std::string::npos)
      << refused.err;
}

// A run through a map states the map's extent and counts the lookups that
// fell outside it (where the field is zero), warning when there are any.
TEST_F(NktrackTest, RunThroughAMapShowsItsExtentAndTheLookupsOutside) {
  const std::string map = Scratch("small.nkmap");
  const Outcome made = Nktrack({"map", "--field", "uniform", "--geometry", "cylindrical",
                                "--r", "0,500", "--z", "-500,500", "--spacing", "50",
                                "-o", map});
  ASSERT_EQ(made.status, 0) << made.err;
  // 500 / 50 + 1 = 11 nodes in r and 1000 / 50 + 1 = 21 in z. The same text is expected in the
  // summary and again in the warning.
  const char* const extent =
      "cylindrical map of 11 x 21 nodes over r 0 to 500 mm, z -500 to 500 mm";
  struct Case {
    const char* name;
    const char* length;
    bool leaves;
  };
  // The map ends 500 mm from the origin along r and along z. A track of 400 mm from there cannot
  // leave it, and one of 2 m does.
  for (const Case& c : {Case{"inside", "400 mm", false}, Case{"leaving", "2 m", true}}) {
    SCOPED_TRACE(c.name);
    const Outcome r = Nktrack({"run", "--field", "map", "--map", map, "--length", c.length});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string(extent) + "; outside it the field is zero"),
              std::string::npos)
        << r.out;
    const std::string counts = SummaryValue(r.out, "lookups outside the map");
    // In "12 of 340" the separator is at 2: the first number is what stands before it, and the
    // second begins four characters on.
    const std::size_t of = counts.find(" of ");  // "N of M"
    ASSERT_NE(of, std::string::npos) << r.out;
    const std::vector<double> outside = {std::stod(counts.substr(0, of)),
                                         std::stod(counts.substr(of + 4))};
    // Each evaluation of the field is one lookup in the map, so the total here has to be the
    // number of field evaluations.
    EXPECT_EQ(outside[1], std::stod(SummaryValue(r.out, "field evaluations")));
    if (c.leaves) {
      EXPECT_GT(outside[0], 0.0);
      EXPECT_NE(r.err.find("field lookups fell outside the map (" + std::string(extent)),
                std::string::npos)
          << r.err;
    } else {
      EXPECT_EQ(outside[0], 0.0);
      // Standard error must be wholly empty, so a warning about 0 lookups would fail as well.
      EXPECT_EQ(r.err, "");
    }
  }
  const Outcome gun = Nktrack({"gun", "--field", "map", "--map", map, "-n", "10",
                               "--threads", "3", "--length", "2 m"});
  ASSERT_EQ(gun.status, 0) << gun.err;
  // A value that begins with "0 of " would mean that the gun lost the counts of its threads; "10
  // of " does not begin that way.
  EXPECT_NE(SummaryValue(gun.out, "lookups outside the map").rfind("0 of ", 0), 0u)
      << gun.out;
  EXPECT_NE(gun.err.find("field lookups fell outside the map"), std::string::npos);
}

// A track through the solenoid that leaves the region its fit describes
// is told so, once, with where it left; one that stays inside is not.
TEST_F(NktrackTest, LeavingTheSolenoidFitRegionIsWarned) {
  const Outcome inside = Nktrack({"run", "--field", "solenoid", "--length", "1.6 m"});
  ASSERT_EQ(inside.status, 0) << inside.err;
  EXPECT_EQ(inside.err, "");
  const Outcome leaving = Nktrack({"run", "--field", "solenoid", "--length", "2 m"});
  ASSERT_EQ(leaving.status, 0) << leaving.err;
  const std::string warning =
      "nktrack: warning: the track left the region where the solenoid fit describes the "
      "magnet (r <= 1200 mm, |z| <= 1300 mm) at s = ";
  // rfind with position 0 can match at the start only, so the warning has to be the first thing on
  // standard error. The search from offset 1 below would find a second copy.
  EXPECT_EQ(leaving.err.rfind(warning, 0), 0u) << leaving.err;
  EXPECT_EQ(leaving.err.find(warning, 1), std::string::npos) << "once";
  // The gun counts the particles that left it.
  const Outcome gun = Nktrack({"gun", "--field", "solenoid", "-n", "20", "--threads", "2",
                               "--length", "2 m"});
  ASSERT_EQ(gun.status, 0) << gun.err;
  EXPECT_NE(gun.err.find("nktrack: warning: 20 of 20 particles left the region where the "
                         "solenoid fit describes the magnet"),
            std::string::npos)
      << gun.err;
}

// One bad command line and how it must be refused. The constructor exists for its defaults: most
// cases end with status 2 and have their output captured, so the table names only what differs.
struct BadInputCase {
  BadInputCase(std::string caseName, std::vector<std::string> caseArguments,
               std::string caseMessage, int caseStatus = 2,
               std::string caseStdoutPath = "")
      : name(std::move(caseName)),
        arguments(std::move(caseArguments)),
        message(std::move(caseMessage)),
        status(caseStatus),
        stdoutPath(std::move(caseStdoutPath)) {}
  std::string name;
  std::vector<std::string> arguments;
  std::string message;     // part of the one-line error
  int status;              // 2 bad input; 1 a failed write
  std::string stdoutPath;  // where standard output goes, when not captured
};

// gtest finds this by the type of its argument, so it has to stay in the namespace of
// BadInputCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class NktrackBadInputTest : public ::testing::TestWithParam<BadInputCase> {
 protected:
  void SetUp() override {
    if (kProgram == nullptr) GTEST_SKIP() << "nktrack is not built";
  }
};

TEST_P(NktrackBadInputTest, ExitsWithItsStatusAndOneLine) {
  const BadInputCase& c = GetParam();
  // With a path given, r.out is empty by construction, and the check that nothing was printed says
  // something only for the captured cases.
  const Outcome r = Nktrack(c.arguments, c.stdoutPath);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "") << "nothing is tracked";
  // Must stop the test here: the next line takes size() - 1, which wraps around for an empty text.
  ASSERT_FALSE(r.err.empty());
  // The first newline is also the last character, so there is exactly one line and it is ended
  // properly.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.err.rfind("nktrack: error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// Several cases have two faults to fix which is found first: an electric map bound for
// /nonexistent must complain about the field. "./" before the same name shows that outputs are
// compared as files, not as text. Squaring 1e-170 underflows to zero and squaring 1e200 overflows,
// so neither vector has a usable length. /dev/full refuses what is written to it, which makes this
// the one case with status 1.
INSTANTIATE_TEST_SUITE_P(
    Nktrack, NktrackBadInputTest,
    ::testing::Values(
        BadInputCase{"UnknownField", {"run", "--field", "dipole"},
                     "unknown field 'dipole'; valid fields: uniform"},
        BadInputCase{"CovarianceFileMissing",
                     {"run", "--covariance", "/nonexistent/c.txt"},
                     "--covariance: cannot read '/nonexistent/c.txt'"},
        BadInputCase{"CovarianceOutWithoutCovariance",
                     {"run", "--covariance-out", "end.cov"},
                     "--covariance-out needs --covariance FILE"},
        BadInputCase{"MapFieldWithoutFile", {"run", "--field", "map"},
                     "--field map needs --map FILE"},
        BadInputCase{"SweptAccuracyOutOfRange",
                     {"compare", "--accuracies", "1e-4,0.5"},
                     "--accuracies"},
        BadInputCase{"ErrorNotPositive", {"compare", "--at-error", "1e-4,0"},
                     "--at-error"},
        BadInputCase{"RepeatZero", {"compare", "--repeat", "0"}, "--repeat"},
        BadInputCase{"MapFileForAnotherField", {"compare", "--map", "x.nkmap"},
                     "--map sets the map field, not solenoid"},
        BadInputCase{"MapFileMissing",
                     {"gun", "--field", "map", "--map", "/nonexistent/x.nkmap"},
                     "--map: /nonexistent/x.nkmap: cannot open for reading"},
        BadInputCase{"MapOfAnElectricField",
                     {"map", "--field", "electric", "-o", "/nonexistent/x.nkmap"},
                     "--field electric is not a magnetic field; a map holds B"},
        BadInputCase{"MapRangeBackwards",
                     {"map", "--z", "5,-5", "-o", "/nonexistent/x.nkmap"},
                     "--z: MAX must exceed MIN"},
        BadInputCase{"MapConversionWithAGrid",
                     {"map", "--from", "a.nkmap", "--spacing", "5", "-o", "b.nkmap"},
                     "--from converts a map; --spacing sets a new grid"},
        BadInputCase{"UnknownStepper", {"run", "--stepper", "NkLeapfrog"},
                     "unknown stepper 'NkLeapfrog'; valid steppers: "
                     "NkClassicalRK4"},
        BadInputCase{"UnknownParticle", {"compare", "--particle", "kaon"},
                     "unknown particle 'kaon'; valid particles: e-, e+, mu-"},
        BadInputCase{"NotANumberAccuracy", {"run", "--accuracy", "nan"},
                     "--accuracy: 'nan' is not a finite number"},
        BadInputCase{"InfiniteField",
                     {"run", "--field", "uniform", "--bfield", "0,0,inf"},
                     "--bfield: 'inf' is not a finite number"},
        BadInputCase{"AccuracyOutOfRange", {"run", "--accuracy", "2"},
                     "--accuracy must lie between 1e-12 and 0.1"},
        BadInputCase{"ZeroMomentum", {"run", "-p", "0 GeV"},
                     "a zero momentum cannot be tracked"},
        BadInputCase{"NegativeMomentum", {"run", "-p", "-5"},
                     "--momentum must be positive"},
        BadInputCase{"MomentumOutOfRange", {"run", "-p", "1e300 GeV"},
                     "--momentum [MeV/c] must lie between 1e-06 and 1e+09"},
        BadInputCase{"FieldOutOfRange",
                     {"run", "--field", "uniform", "--bfield", "1e300,0,0"},
                     "--bfield magnitude [T] must lie between 0 and 10000"},
        BadInputCase{"UnknownUnit", {"run", "-p", "3 furlong"},
                     "unknown unit 'furlong'"},
        BadInputCase{"NegativeLength", {"run", "--length", "-1 m"},
                     "--length must not be negative"},
        BadInputCase{"ZeroDeltaChord", {"run", "--delta-chord", "0"},
                     "--delta-chord must be positive"},
        BadInputCase{"ShortVector", {"run", "--direction", "1,0"},
                     "expected three numbers x,y,z"},
        BadInputCase{"ZeroDirection", {"run", "--direction", "0,0,0"},
                     "--direction must not be the zero vector"},
        BadInputCase{"UnwritableCsv", {"run", "--csv", "/nonexistent/dir/t.csv"},
                     "--csv: cannot write '/nonexistent/dir/t.csv'"},
        BadInputCase{"UnwritableSvg",
                     {"compare", "--svg", "/nonexistent/dir/t.svg"},
                     "--svg: cannot write '/nonexistent/dir/t.svg'"},
        BadInputCase{"StepperNeedsMagneticEquation",
                     {"run", "--field", "electric", "--stepper", "NkNystromRK4"},
                     "NkNystromRK4 integrates the Lorentz force in a magnetic field only"},
        BadInputCase{"SpinlessParticleWithSpin",
                     {"run", "--particle", "pi+", "--spin", "0,0,1"},
                     "pi+ is tracked without spin"},
        BadInputCase{"UnknownOption", {"run", "--frobnicate"}, "--frobnicate"},
        BadInputCase{"GunWithoutParticles", {"gun", "-n", "0"}, "--particles"},
        BadInputCase{"GunFractionOfAParticle", {"gun", "-n", "2.5"},
                     "--particles must be a whole number"},
        BadInputCase{"GunWithoutThreads", {"gun", "-t", "0"}, "--threads"},
        BadInputCase{"GunSpreadBeyondTheSphere", {"gun", "--spread", "200"},
                     "--spread [degrees]"},
        BadInputCase{"GunMomentumRangeReversed",
                     {"gun", "-p", "2 GeV", "--momentum-max", "1 GeV"},
                     "--momentum-max [MeV/c] (at least --momentum)"},
        BadInputCase{"GunEmptyParticleName", {"gun", "--particle", "mu-,,e-"},
                     "--particle: an empty name"},
        BadInputCase{"GunUnknownParticleInList", {"gun", "--particle", "mu-,kaon"},
                     "kaon"},
        BadInputCase{"GunTypesNeedingTwoEquations",
                     {"gun", "--particle", "mu-,monopole"},
                     "need different equations of motion"},
        BadInputCase{"GunWithFieldCache", {"gun", "--field-cache", "1"},
                     "--field-cache"},
        BadInputCase{"CsvIsADirectory", {"run", "--csv", "/"},
                     "--csv: cannot write '/': is a directory"},
        BadInputCase{"GunCsvIsADirectory", {"gun", "-n", "1", "--csv", "/"},
                     "--csv: cannot write '/': is a directory"},
        BadInputCase{"MapOutIsADirectory", {"map", "-o", "/"},
                     "--out: cannot write '/': is a directory"},
        BadInputCase{"MapOutInAMissingFolder",
                     {"map", "--r", "0,100", "--z", "-100,100", "-o", "/nonexistent/m.nkmap"},
                     "--out: cannot write '/nonexistent/m.nkmap': No such file or directory"},
        BadInputCase{"GunUnwritableCsv",
                     {"gun", "-n", "10", "--csv", "/nonexistent/dir/g.csv"},
                     "--csv: cannot write '/nonexistent/dir/g.csv'"},
        BadInputCase{"BfieldForTheSolenoid", {"run", "--bfield", "0,0,4"},
                     "--bfield sets the uniform and em fields, not solenoid"},
        BadInputCase{"EfieldForTheUniformField",
                     {"run", "--field", "uniform", "--efield", "0,0,1"},
                     "--efield sets the electric and em fields, not uniform"},
        BadInputCase{"GradientForTheUniformField",
                     {"compare", "--field", "uniform", "--gradient", "5"},
                     "--gradient sets the quadrupole field, not uniform"},
        BadInputCase{"CurrentForGravity",
                     {"gun", "--field", "gravity", "--current", "5"},
                     "--current sets the line-current field, not gravity"},
        BadInputCase{"SameCsvAndSvg",
                     {"run", "--csv", "nktrack_same_output.txt", "--svg",
                      "./nktrack_same_output.txt"},
                     "--csv and --svg name the same file"},
        BadInputCase{"MinimumStepAboveMaximumStep",
                     {"run", "--min-step", "2 mm", "--max-step", "1"},
                     "--min-step (2 mm) must not exceed --max-step (1 mm)"},
        BadInputCase{"MinimumStepAboveTheLength",
                     {"run", "--min-step", "5", "--length", "3"},
                     "--min-step (5 mm) must not exceed the track length (3 mm"},
        BadInputCase{"FractionalMaximumSteps", {"run", "--max-steps", "1.5"},
                     "--max-steps must be a whole number (got '1.5')"},
        BadInputCase{"SpinTooShortToNormalise",
                     {"run", "--particle", "mu+", "--spin", "1e-170,0,0"},
                     "--spin: '1e-170,0,0' cannot be normalised"},
        BadInputCase{"DirectionTooLongToNormalise",
                     {"run", "--direction", "1e200,1e200,0"},
                     "--direction: '1e200,1e200,0' cannot be normalised"},
        BadInputCase{"UnknownFieldUnit",
                     {"run", "--field", "uniform", "--bfield", "0,0,2 furlong"},
                     "--bfield: unknown unit 'furlong' in '0,0,2 furlong'; "
                     "valid units: T, tesla, mT"},
        BadInputCase{"FieldUnitOnAnotherNumber",
                     {"run", "--field", "uniform", "--bfield", "0,2 T,0"},
                     "--bfield: '2 T' is not a number"},
        BadInputCase{"StandardOutputFull",
                     {"run", "--field", "uniform"},
                     "writing to standard output failed", 1, "/dev/full"},
        BadInputCase{"NoSubcommand", {}, "subcommand"}),
    nktest::CaseName());

// Checks that the help names what a user looks for, not its wording, so the texts can be edited
// freely as long as the words listed here stay in.
TEST_F(NktrackTest, HelpReadsWellAndExitsZero) {
  const Outcome top = Nktrack({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* word : {"run", "compare", "list", "gun", "Exit status"}) {
    EXPECT_NE(top.out.find(word), std::string::npos) << word;
  }
  const Outcome version = Nktrack({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("nktrack ", 0), 0u) << version.out;
  // Two dots in the whole output leave no room for a sentence or a file name beside the version
  // number.
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '.'), 2)
      << version.out;  // major.minor.patch
  const Outcome run = Nktrack({"run", "--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* option : {"--field", "--particle", "--momentum", "--stepper",
                             "--delta-chord", "--accuracy", "--min-step",
                             "--length", "--max-step", "--csv", "--svg"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

// Files nktrack meets on its way out and in, each in a private folder of
// the test: devices, links, FIFOs, its own input map.
class NktrackFilesTest : public NktrackTest {
 protected:
  void SetUp() override {
    // A skip in the base class returns from that function only, so the check below still runs;
    // gtest then leaves the test body out.
    NktrackTest::SetUp();
    ASSERT_TRUE(folder.Made());
  }
  // A small map of the solenoid in the folder.
  std::string SmallMap() {
    const std::string path = folder.Path("small.nkmap");
    const Outcome made = Nktrack({"map", "--r", "0,200", "--z", "-200,200", "--spacing", "20",
                                  "-o", path});
    // EXPECT, because a function that returns a value cannot use ASSERT. The path is returned
    // either way, and the caller's own checks then fail on the missing map.
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
  }
  // gtest makes a new fixture object for each test, so each one has a folder of its own and can
  // count what is in it.
  nktest::PrivateFolder folder;
};

mode_t TypeOf(const std::string& path) {
  struct stat s;
  // lstat looks at the name itself and not through a link, so a link is told from a file that has
  // taken its place. 0 stands for a name that does not exist and equals none of the file types.
  return lstat(path.c_str(), &s) == 0 ? (s.st_mode & S_IFMT) : 0;
}

// Standard output through a link, a link to a file, a null and a full
// device: each written in place or through the link, never replaced.
TEST_F(NktrackFilesTest, OutputsToSpecialFilesAreWrittenInPlaceNeverReplaced) {
  // The link leads to whatever the program has as standard output, here the file printed.txt. The
  // rows and the summary must both arrive there, the one not wiping out the other.
  const std::string toStdout = folder.Path("stdout-link");
  ASSERT_EQ(symlink("/proc/self/fd/1", toStdout.c_str()), 0);
  const std::string printed = folder.Path("printed.txt");
  const Outcome streamed = Nktrack({"run", "--field", "uniform", "--csv", toStdout}, printed);
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_EQ(TypeOf(toStdout), static_cast<mode_t>(S_IFLNK));
  const std::string both = ReadFile(printed);
  EXPECT_NE(both.find("step,s_mm,x_mm"), std::string::npos) << "the CSV went to stdout";
  EXPECT_NE(both.find("final position [mm]:"), std::string::npos) << "and the summary";

  const std::string link = folder.Path("link.svg");
  // The target is relative, so it is looked up in the link's own folder, and it does not exist
  // yet. The picture must appear under that name while the link stays a link.
  ASSERT_EQ(symlink("real.svg", link.c_str()), 0);
  EXPECT_EQ(Nktrack({"run", "--field", "uniform", "--svg", link}).status, 0);
  EXPECT_EQ(TypeOf(link), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(ReadFile(folder.Path("real.svg")).rfind("<?xml", 0), 0u);

  // Placed here so that the checks on links above run for any user; only the part with device
  // nodes is left out.
  if (!nktest::IsRoot()) GTEST_SKIP() << "making device nodes needs root";
  const std::string null = folder.Path("null");
  const std::string full = folder.Path("full");
  // Character devices 1,3 and 1,7 are the null and the full device on Linux. Nodes of the test's
  // own are used because a program that replaced its output would otherwise destroy the system's
  // /dev/null when run as root.
  ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  EXPECT_EQ(Nktrack({"run", "--field", "uniform", "--csv", null}).status, 0);
  EXPECT_EQ(Nktrack({"map", "--r", "0,100", "--z", "-100,100", "-o", null}).status, 0);
  const Outcome filled = Nktrack({"run", "--field", "uniform", "--csv", full});
  // A write that fails in the middle of a run is status 1, unlike the 2 for an output refused
  // beforehand.
  EXPECT_EQ(filled.status, 1);
  EXPECT_NE(filled.err.find("writing CSV '" + full + "' failed: No space left on device"),
            std::string::npos)
      << filled.err;
  const Outcome mapFilled = Nktrack({"map", "--r", "0,100", "--z", "-100,100", "-o", full});
  EXPECT_EQ(mapFilled.status, 1);
  EXPECT_NE(mapFilled.err.find("cannot write the map: No space left on device"),
            std::string::npos)
      << mapFilled.err;
  // Had the program moved a finished temporary file over the name, there would be a regular file
  // here now.
  for (const std::string& path : {null, full}) {
    EXPECT_EQ(TypeOf(path), static_cast<mode_t>(S_IFCHR)) << path;
  }
}

// An output that is the input map, by its name or another, is refused
// before anything is tracked, and the map stays as it was.
TEST_F(NktrackFilesTest, OutputOverTheInputMapIsRefused) {
  const std::string map = SmallMap();
  const std::string before = ReadFile(map);
  const std::string other = folder.Path("other-name");
  ASSERT_EQ(symlink("small.nkmap", other.c_str()), 0);
  // Each subcommand that reads a map is tried, with the output given once as the same path and
  // once through the link. The output stands last in each command, which the trace below uses to
  // name the case.
  const std::vector<std::vector<std::string>> commands = {
      {"run", "--field", "map", "--map", map, "--csv", map},
      {"run", "--field", "map", "--map", map, "--svg", other},
      {"compare", "--field", "map", "--map", map, "--svg", map},
      {"gun", "-n", "2", "--field", "map", "--map", map, "--csv", other},
      {"map", "--from", map, "-o", map},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command.back());
    const Outcome r = Nktrack(command);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "nothing is tracked";
    // The message names the map as the user gave it for the input, also where the output was given
    // by the link.
    EXPECT_NE(r.err.find("is the input file '" + map + "'; writing would destroy it"),
              std::string::npos)
        << r.err;
  }
  // Read after all the commands, so damage done by any of them would show.
  EXPECT_EQ(ReadFile(map), before);
}

// A FIFO as a map, or as an output nobody reads, is refused at once
// instead of waiting for ever.
TEST_F(NktrackFilesTest, FifosAreRefusedWithoutWaiting) {
  // Opening a FIFO normally blocks until the other end is opened too, and nobody opens it here. A
  // program that just opened the path would hang, and this test with it.
  const std::string fifo = folder.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Outcome asMap = Nktrack({"run", "--field", "map", "--map", fifo});
  EXPECT_EQ(asMap.status, 2);
  EXPECT_NE(asMap.err.find("--map: " + fifo + ": not a regular file (a FIFO)"),
            std::string::npos)
      << asMap.err;
  const Outcome asOutput = Nktrack({"run", "--field", "uniform", "--csv", fifo});
  EXPECT_EQ(asOutput.status, 2);
  EXPECT_NE(asOutput.err.find("is a FIFO that no process reads"), std::string::npos)
      << asOutput.err;
}

// SIGTERM or SIGINT during a long run removes the hidden temporary of its
// CSV: nothing is left in the folder.
TEST_F(NktrackFilesTest, InterruptedRunLeavesNoTemporary) {
  // 2000 polls of 5 ms are up to 10 s for the program to start and open its file, with little time
  // lost when it is quick.
  constexpr int kPolls = 2000;
  constexpr useconds_t kPollMicroseconds = 5000;
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::string csv = folder.Path("long.csv");
    // A track of 1000 km with a budget of 1e9 steps is meant to be still running when the signal
    // comes. Here the first entry is the program's own name, which Nktrack gets from the shell
    // line.
    std::vector<std::string> arguments = {kProgram, "run", "--field", "uniform",
                                          "--length", "1000 km", "--max-steps", "1e9",
                                          "--csv", csv};
    std::vector<char*> argv;
    // The pointers lead into the strings of `arguments`, which must therefore stay alive and
    // unchanged until the child is started. posix_spawn finds the end of the list by the null
    // pointer.
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // Started directly and not through std::system: the process id is then the program's own, so
    // the signal reaches it and not a shell, and waitpid reports how it ended.
    ASSERT_EQ(posix_spawn(&child, kProgram, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    bool started = false;
    for (int k = 0; k < kPolls && !started; ++k) {
      // The first name to appear in the folder is the temporary file. A signal sent before that
      // would leave the folder empty without testing any clean-up.
      started = !folder.Names().empty();
      if (!started) usleep(kPollMicroseconds);
    }
    EXPECT_TRUE(started) << "the run opened its temporary";
    kill(child, signal);
    int status = 0;
    // The child has to be gone before the folder is looked at, as it may still be removing its
    // file. Waiting also keeps it from staying behind as a zombie.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The program must die of the signal itself, so that whoever started it can tell an
    // interruption from a failure; an exit with a status after the clean-up is not enough.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    // The message is built only when the check fails, that is when there is a first name to show;
    // front() on an empty list would be undefined.
    EXPECT_TRUE(folder.Names().empty()) << folder.Names().front();
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The two tests with a limit skip on this, because the program under test would not even start in
// the space allowed below.
constexpr bool kSanitized = true;  // the sanitizers reserve terabytes of address space
#else
constexpr bool kSanitized = false;
#endif
// An address-space limit for the tests below, with the default thread
// stack (8 MiB): room for the program and a few threads.
const char* const kAddressSpaceLimit = "ulimit -s 8192; ulimit -v 600000; ";

// Under a memory limit the gun refuses more particles than it can hold,
// with both sizes, instead of dying of std::bad_alloc.
TEST_F(NktrackTest, GunRefusesMoreParticlesThanTheMemoryHolds) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit breaks the sanitizers";
  // The limit is 614 million bytes, some six for each of the 100 million particles, less than a
  // single double. The count is given as 1e8, and the message must write it out in full.
  const Outcome r = Nktrack({"gun", "-n", "1e8"}, "", kAddressSpaceLimit);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--particles: tracking 100000000 particles needs "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" available to this process (the address-space limit, ulimit -v)"),
            std::string::npos)
      << r.err;
}

// Where only some of the threads asked for can start, the gun runs on
// those, says so, and gives the rows of a one-thread run.
TEST_F(NktrackTest, GunRunsOnTheThreadsThatStart) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit breaks the sanitizers";
  const std::string many = Scratch("many.csv");
  const std::string one = Scratch("one.csv");
  const Outcome limited = Nktrack(
      {"gun", "-n", "200", "-t", "64", "--field", "uniform", "--csv", many}, "",
      kAddressSpaceLimit);
  // Fewer threads than asked for is no failure: the job is done, the status is 0 and the shortage
  // is told on standard error.
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_NE(limited.err.find(" of 64 threads could be started ("), std::string::npos)
      << limited.err;
  // The comparison run has no limit set and needs a single thread. The seed is left at its default
  // in both runs, so the same particles are drawn.
  ASSERT_EQ(Nktrack({"gun", "-n", "200", "-t", "1", "--field", "uniform", "--csv", one}).status,
            0);
  EXPECT_EQ(ReadFile(many), ReadFile(one));
  std::remove(many.c_str());
  std::remove(one.c_str());
}

}  // namespace
