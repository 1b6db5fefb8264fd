#ifndef NK_IOS_HH
#define NK_IOS_HH

#include <ostream>
#include <streambuf>

// The library's output streams, one pair per thread.  Each thread's Nkcout
// and Nkcerr keep their own format state (a precision set on one thread
// stays on that thread) and collect what is written into lines; complete
// lines are handed to one shared sink per stream, under one lock, so a line
// of one thread never mixes with a line of another.  What one write holds
// (a whole report, say) goes over in one piece.  A partial line waits for
// its end, or for the thread's end.
//
// The sinks are the buffers of std::cout and std::cerr unless the host sets
// others, best before its threads start; a sink set later takes the next
// line, and the one it replaces must stay alive until the threads end.  A thread (or a
// test) that swaps the rdbuf() of its own Nkcout or Nkcerr redirects that
// thread's stream alone, straight into the buffer it gives.
//
// The streams are made on a thread's first use and destroyed at its end;
// nothing may write to them from the destructors of static objects.
extern thread_local std::ostream Nkcout;
extern thread_local std::ostream Nkcerr;

// Sets the shared sink of every thread's Nkcout or Nkcerr and returns the
// previous one; nullptr (the start) means std::cout's or std::cerr's buffer.
// The sink is not owned and must outlive the threads that write to it.
std::streambuf* NkSetCoutSink(std::streambuf* sink);
std::streambuf* NkSetCerrSink(std::streambuf* sink);

#endif
