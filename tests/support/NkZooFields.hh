#ifndef NK_ZOOFIELDS_HH
#define NK_ZOOFIELDS_HH

// Fields of the field zoo (support/NkFieldZoo.hh) that the library does not
// have, each with the piecewise form the independent reference integrates
// (support/NkLorentzReference.hh).  Units: mm and CLHEP field units.

#include <vector>

#include "fields/NkField.hh"
#include "fields/NkMagneticField.hh"
#include "support/NkLorentzReference.hh"

namespace nktest {

// A field that grows linearly along x, the direction a track starts in:
//   B = B0 (z / L, 0, 1 + x / L),
// free of divergence and curl.
class LinearGradientField : public NkMagneticField {
 public:
  LinearGradientField(double b0, double length) : fB0(b0), fLength(length) {}
  void GetFieldValue(const double point[4], double* field) const override {
    field[0] = fB0 * point[2] / fLength;
    field[1] = 0.0;
    field[2] = fB0 * (1.0 + point[0] / fLength);
  }

 private:
  double fB0;
  double fLength;
};

// A magnetic bottle about the z axis, free of divergence:
//   Bz = B0 (1 + z^2 / Lm^2),   Bx,y = -B0 (x, y) z / Lm^2.
// A charge of pitch angle a0 at z = 0 is reflected near z = Lm cot(a0),
// where B = B0 / sin^2(a0) (p_perp^2 / B conserved).
class MagneticBottleField : public NkMagneticField {
 public:
  MagneticBottleField(double b0, double length) : fB0(b0), fLength(length) {}
  void GetFieldValue(const double point[4], double* field) const override {
    const double k = fB0 / (fLength * fLength);
    field[0] = -k * point[0] * point[2];
    field[1] = -k * point[1] * point[2];
    field[2] = fB0 + k * point[2] * point[2];
  }

 private:
  double fB0;
  double fLength;
};

// Elements along z with hard edges: each element [edge_i, edge_i+1) is a
// quadrupole of gradient G_i (B = G_i (y, x, 0)), a drift where G_i = 0.
// Before the first edge and after the last the field is zero.
class HardEdgeLattice : public NkMagneticField, public PiecewiseField {
 public:
  // edges: increasing z of the element boundaries (one more than gradients).
  HardEdgeLattice(std::vector<double> edges, std::vector<double> gradients)
      : fEdges(std::move(edges)), fGradients(std::move(gradients)) {}
  void GetFieldValue(const double point[4], double* field) const override;
  const std::vector<double>& Edges() const { return fEdges; }

  ReferencePiece PieceAt(const double x[3], const double v[3]) const override;
  void Value(const ReferencePiece& piece, const double x[3], double B[3],
             double E[3]) const override;

  // The usual cell: drift, focusing lens, drift, defocusing lens, drift,
  // `cells` times from z = start.
  static HardEdgeLattice* Fodo(int cells, double start, double lens,
                               double drift, double gradient);

 private:
  // Index of the element holding z: -1 before the first edge, the number of
  // gradients after the last.
  int ElementAt(double z) const;
  double GradientOf(int element) const {
    return (element < 0 || element >= int(fGradients.size()))
               ? 0.0
               : fGradients[element];
  }
  std::vector<double> fEdges;
  std::vector<double> fGradients;
};

// Quadrupole lenses with soft edges along z: lens i, from start_i to
// end_i, has the gradient
//   G(z) = G_i (tanh((z - start_i) / w) - tanh((z - end_i) / w)) / 2,
// and B = G(z) (y, x, 0), summed over the lenses; w is the edge width.
class SoftEdgeLattice : public NkMagneticField {
 public:
  struct Lens {
    double start, end, gradient;
  };
  SoftEdgeLattice(std::vector<Lens> lenses, double width)
      : fLenses(std::move(lenses)), fWidth(width) {}
  void GetFieldValue(const double point[4], double* field) const override;
  // The lenses of HardEdgeLattice::Fodo with soft edges.
  static SoftEdgeLattice* Fodo(int cells, double start, double lens,
                               double drift, double gradient, double width);

 private:
  std::vector<Lens> fLenses;
  double fWidth;
};

// A uniform field for z below an edge and none beyond it.
class HardEdgeUniformField : public NkMagneticField, public PiecewiseField {
 public:
  HardEdgeUniformField(const Hep3Vector& field, double edge)
      : fField(field), fEdge(edge) {}
  void GetFieldValue(const double point[4], double* field) const override;
  ReferencePiece PieceAt(const double x[3], const double v[3]) const override;
  void Value(const ReferencePiece& piece, const double x[3], double B[3],
             double E[3]) const override;

 private:
  Hep3Vector fField;
  double fEdge;
};

// The reference form of a smooth library field: one piece, the field's own
// values (B in slots 0-2, E in 3-5).
class SmoothReferenceField : public PiecewiseField {
 public:
  explicit SmoothReferenceField(const NkField* field) : fField(field) {}
  void Value(const ReferencePiece& piece, const double x[3], double B[3],
             double E[3]) const override;

 private:
  const NkField* fField;
};

// Trilinear interpolation, written here, of a field sampled on a regular
// Cartesian grid (node i of an axis at first + i spacing), cell by cell:
// the reference for a library map sampled from the same field on the same
// grid.  Outside the grid the field is zero.
class TrilinearReferenceField : public PiecewiseField {
 public:
  TrilinearReferenceField(const NkField& source, const double first[3],
                          const double spacing[3], const int count[3]);
  ReferencePiece PieceAt(const double x[3], const double v[3]) const override;
  void Value(const ReferencePiece& piece, const double x[3], double B[3],
             double E[3]) const override;
  // A quarter of the smallest cell: no step crosses a cell and comes back.
  double LongestStep() const override;

 private:
  const double* Node(int i, int j, int k) const {
    return &fValues[3 * ((std::size_t(i) * fCount[1] + j) * fCount[2] + k)];
  }
  double fFirst[3];
  double fSpacing[3];
  int fCount[3];
  std::vector<double> fValues;
};

}  // namespace nktest

#endif
