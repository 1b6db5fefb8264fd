#include "host/NkIos.hh"

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/NkException.hh"
#include "support/NkTestSupport.hh"

namespace {

// Points the shared sink of one stream at a string for its lifetime.
class SinkCapture {
 public:
  explicit SinkCapture(std::streambuf* (*setSink)(std::streambuf*))
      : fSetSink(setSink), fPrevious(setSink(fBuffer.rdbuf())) {}
  ~SinkCapture() { fSetSink(fPrevious); }
  std::string Text() const { return fBuffer.str(); }

 private:
  std::ostringstream fBuffer;
  std::streambuf* (*fSetSink)(std::streambuf*);
  std::streambuf* fPrevious;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 300;

// Eight threads write numbered lines piece by piece, each with its own
// precision; every line reaches the sink whole, once, and in its thread's
// order.
TEST(NkIos, LinesOfThreadsNeverMix) {
  SinkCapture sink(NkSetCoutSink);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      Nkcout.precision(t + 2);
      for (int line = 0; line < kLinesPerThread; ++line) {
        Nkcout << "thread " << t << " line " << line << " value "
               << std::fixed << 1.0 / 3.0 << std::defaultfloat;
        if (line % 2 == 0) {
          Nkcout << '\n';
        } else {
          Nkcout << std::endl;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<int> nextLine(kThreads, 0);
  const std::vector<std::string> lines = Lines(sink.Text());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  for (const std::string& text : lines) {
    std::istringstream in(text);
    std::string threadWord, lineWord, valueWord, value;
    int t = -1, line = -1;
    in >> threadWord >> t >> lineWord >> line >> valueWord >> value;
    ASSERT_TRUE(in && !(in >> threadWord)) << "a mixed line: " << text;
    ASSERT_TRUE(t >= 0 && t < kThreads) << text;
    EXPECT_EQ(line, nextLine[t]++) << text;
    std::ostringstream expected;
    expected << std::fixed << std::setprecision(t + 2) << 1.0 / 3.0;
    EXPECT_EQ(value, expected.str()) << "the precision of another thread: "
                                     << text;
  }
}

// The default handler's report reaches the shared error sink in one piece,
// even when threads report at the same time.
TEST(NkIos, ReportsOfThreadsStayWhole) {
  SinkCapture sink(NkSetCerrSink);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int report = 0; report < 20; ++report) {
        std::ostringstream message;
        message << "first line of " << t << "\nsecond line of " << t;
        NkException("Owner::Method()", "GeomField1001", kNkWarning, message);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> lines = Lines(sink.Text());
  int reports = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("-------- Nkmagneticfield report", 0) != 0) continue;
    ++reports;
    ASSERT_LT(i + 4, lines.size());
    const std::string owner = lines[i + 2].substr(lines[i + 2].rfind(' ') + 1);
    EXPECT_EQ(lines[i + 1], "  issued by: Owner::Method()");
    EXPECT_EQ(lines[i + 2], "first line of " + owner);
    EXPECT_EQ(lines[i + 3], "second line of " + owner);
    EXPECT_EQ(lines[i + 4].find_first_not_of('-'), std::string::npos);
  }
  EXPECT_EQ(reports, kThreads * 20);
}

// A partial line waits for the end of its thread; a thread's rdbuf()
// redirection takes only that thread's stream; and without a sink set the
// lines go to std::cout's buffer of the moment.
TEST(NkIos, PartialLinesRedirectionAndTheDefaultSink) {
  std::ostringstream standard;
  std::streambuf* savedCout = std::cout.rdbuf(standard.rdbuf());
  std::string beforeEnd = "unset";
  std::string captured;
  std::thread worker([&] {
    Nkcout << "no end of line" << std::flush;
    beforeEnd = standard.str();
    {
      nktest::StreamCapture capture(Nkcout);
      Nkcout << "to this thread's capture" << std::endl;
      captured = capture.Text();
    }
  });
  worker.join();
  std::cout.rdbuf(savedCout);
  EXPECT_EQ(beforeEnd, "");
  EXPECT_EQ(captured, "to this thread's capture\n");
  EXPECT_EQ(standard.str(), "no end of line");
}

}  // namespace
