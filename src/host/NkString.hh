#ifndef NK_STRING_HH
#define NK_STRING_HH

#include <string>

// The host's string type.
using NkString = std::string;

#endif
