#include "host/NkIos.hh"

#include <iostream>

std::ostream Nkcout(std::cout.rdbuf());
std::ostream Nkcerr(std::cerr.rdbuf());
