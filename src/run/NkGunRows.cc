/*
 * Flattens a range of particle outcomes into one byte string and rebuilds them from it. Pack
 * appends each value through Put; Unpack reads them back through Take, which moves one cursor
 * along the string. No tags or field names are stored, so both field lists must keep the same
 * order and types, and a field added to one must be added to the other.
 */
#include "run/NkGunRows.hh"

#include <algorithm>
#include <stdexcept>

namespace {

// T must be trivially copyable: a std::string passed here would send its pointer, not its text.
template <class T>
void Put(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
void Take(const std::string& in, std::size_t& at, T& value) {
  if (at + sizeof value > in.size()) {
    throw std::runtime_error("a rank's rows arrived cut short");
  }
  std::copy(in.data() + at, in.data() + at + sizeof value,
            reinterpret_cast<char*>(&value));
  at += sizeof value;
}

}  // namespace

std::string NkGunRows::Pack(const NkRankFigures& figures,
                            const std::vector<NkGunOutcome>& outcomes,
                            long begin, long end) {
  std::string out;
  Put(out, figures);
  for (long i = begin; i < end; ++i) {
    const NkGunOutcome& o = outcomes[static_cast<std::size_t>(i)];
    Put(out, o.tracked);
    Put(out, o.completed);
    Put(out, o.steps);
    Put(out, o.fieldEvaluations);
    Put(out, o.s);
    for (const Hep3Vector* v : {&o.position, &o.momentum}) {
      Put(out, v->x());
      Put(out, v->y());
      Put(out, v->z());
    }
    Put(out, o.kineticEnergy);
    Put(out, o.time);
    Put(out, o.outsideLookups);
    Put(out, o.leftFitRegion);
    // The length goes first because the text varies in size; an empty failure adds only the
    // length.
    Put(out, o.failure.size());
    out += o.failure;
  }
  return out;
}

NkRankFigures NkGunRows::Unpack(const std::string& in,
                                std::vector<NkGunOutcome>& outcomes,
                                long begin, long end) {
  std::size_t at = 0;
  NkRankFigures figures;
  Take(in, at, figures);
  // The vector must already hold at least `end` elements, and a throw midway leaves the earlier
  // rows overwritten.
  for (long i = begin; i < end; ++i) {
    NkGunOutcome& o = outcomes[static_cast<std::size_t>(i)];
    Take(in, at, o.tracked);
    Take(in, at, o.completed);
    Take(in, at, o.steps);
    Take(in, at, o.fieldEvaluations);
    Take(in, at, o.s);
    for (Hep3Vector* v : {&o.position, &o.momentum}) {
      double x, y, z;
      Take(in, at, x);
      Take(in, at, y);
      Take(in, at, z);
      v->set(x, y, z);
    }
    Take(in, at, o.kineticEnergy);
    Take(in, at, o.time);
    Take(in, at, o.outsideLookups);
    Take(in, at, o.leftFitRegion);
    std::size_t length = 0;
    Take(in, at, length);
    // assign would silently stop at the end of `in`, so a short text must be caught here.
    if (at + length > in.size()) {
      throw std::runtime_error("a rank's rows arrived cut short");
    }
    o.failure.assign(in, at, length);
    at += length;
  }
  if (at != in.size()) throw std::runtime_error("a rank sent rows of another run");
  return figures;
}

