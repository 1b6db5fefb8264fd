#include "host/NkIos.hh"

#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

namespace {

// The host's sinks; nullptr stands for the standard stream's buffer, looked
// up at each write so that a host that redirects std::cout is followed.
std::atomic<std::streambuf*> gCoutSink{nullptr};
std::atomic<std::streambuf*> gCerrSink{nullptr};
// One lock for both sinks: they often end on the same terminal.
std::mutex gSinkLock;

// Collects one thread's output and hands complete lines to the shared sink.
// Unbuffered on purpose: every character comes through overflow or xsputn,
// so that a line's end is seen as it is written.
class ThreadLineBuffer : public std::streambuf {
 public:
  ThreadLineBuffer(std::atomic<std::streambuf*>& sink, std::ostream& standard)
      : fSink(sink), fStandard(standard) {}
  ~ThreadLineBuffer() override { HandOver(fPending.size(), false); }

  ThreadLineBuffer(const ThreadLineBuffer&) = delete;
  ThreadLineBuffer& operator=(const ThreadLineBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    const char character = traits_type::to_char_type(c);
    fPending.push_back(character);
    if (character == '\n') HandOver(fPending.size(), false);
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (count <= 0) return 0;
    fPending.append(text, static_cast<std::size_t>(count));
    if (std::memchr(text, '\n', static_cast<std::size_t>(count)) != nullptr) {
      HandOver(fPending.rfind('\n') + 1, false);
    }
    return count;
  }

  // A flush hands over the complete lines and flushes the sink; a partial
  // line stays, so that lines remain whole.
  int sync() override {
    const std::size_t end = fPending.rfind('\n');
    HandOver(end == std::string::npos ? 0 : end + 1, true);
    return 0;
  }

 private:
  // Writes the first `length` characters to the sink in one piece.
  void HandOver(std::size_t length, bool flush) {
    if (length == 0 && !flush) return;
    std::lock_guard<std::mutex> guard(gSinkLock);
    std::streambuf* sink = fSink.load(std::memory_order_acquire);
    if (sink == nullptr) sink = fStandard.rdbuf();
    if (sink != nullptr) {
      if (length > 0) {
        sink->sputn(fPending.data(), static_cast<std::streamsize>(length));
      }
      if (flush) sink->pubsync();
    }
    fPending.erase(0, length);
  }

  std::atomic<std::streambuf*>& fSink;
  std::ostream& fStandard;
  std::string fPending;
};

// Defined before the streams that use them, so that they are made before
// and destroyed after them.
thread_local ThreadLineBuffer tCoutLines(gCoutSink, std::cout);
thread_local ThreadLineBuffer tCerrLines(gCerrSink, std::cerr);

}  // namespace

thread_local std::ostream Nkcout(&tCoutLines);
thread_local std::ostream Nkcerr(&tCerrLines);

std::streambuf* NkSetCoutSink(std::streambuf* sink) {
  return gCoutSink.exchange(sink, std::memory_order_acq_rel);
}

std::streambuf* NkSetCerrSink(std::streambuf* sink) {
  return gCerrSink.exchange(sink, std::memory_order_acq_rel);
}
