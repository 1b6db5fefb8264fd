#ifndef NK_IOS_HH
#define NK_IOS_HH

#include <ostream>

// The host's output streams.  They start on the buffers of std::cout and
// std::cerr; a host or a test redirects them by swapping their rdbuf().  They
// are separate stream objects, so precision and width changes made by the
// library never leak into std::cout.
extern std::ostream Nkcout;
extern std::ostream Nkcerr;

#endif
