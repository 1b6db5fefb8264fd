/*
 * Computes the zoo's lattice, edge and grid fields, some of them in two forms. GetFieldValue looks
 * only at the position. The piecewise form takes two calls: PieceAt picks a region from position
 * and direction and gives its bounds, then Value evaluates the formula of that region, without
 * checking that the point is still inside. A point on a boundary thus gets the field of the side
 * the track is moving into, and a step that ends there sees no jump.
 */
#include "support/NkZooFields.hh"

#include <algorithm>
#include <cmath>

namespace nktest {

namespace {
// A coordinate this close to a face (in cells) is on it: the velocity says
// which side it belongs to.
constexpr double kOnFace = 1e-9;
}  // namespace

// ---- HardEdgeLattice --------------------------------------------------------

int HardEdgeLattice::ElementAt(double z) const {
  // Counts the edges at or below z, less one, which needs sorted edges. With edges 0, 10, 20, z =
  // -1 gives -1, z = 10 gives 1 and z = 20 gives 2, the number of gradients.
  return int(std::upper_bound(fEdges.begin(), fEdges.end(), z) -
             fEdges.begin()) -
         1;
}

void HardEdgeLattice::GetFieldValue(const double point[4],
                                    double* field) const {
  const double g = GradientOf(ElementAt(point[2]));
  field[0] = g * point[1];
  field[1] = g * point[0];
  field[2] = 0.0;
}

ReferencePiece HardEdgeLattice::PieceAt(const double x[3],
                                        const double v[3]) const {
  ReferencePiece piece;
  int element = ElementAt(x[2]);
  // On an edge (exactly: the reference ends its steps there) going back.
  if (element >= 0 && element < int(fEdges.size()) &&
      x[2] == fEdges[element] && v[2] < 0.0) {
    // ElementAt assigns an edge to the element that begins there. A track going back is about to
    // enter the one before, so at the first edge 0 becomes -1, the zero field.
    --element;
  }
  piece.index[2] = element;
  // Element -1 gets only an upper bound and the one after the last edge only a lower one. Bounds
  // not set here, those of x and y included, keep the defaults of ReferencePiece.
  if (element >= 0) piece.lower[2] = fEdges[element];
  if (element + 1 < int(fEdges.size())) piece.upper[2] = fEdges[element + 1];
  return piece;
}

void HardEdgeLattice::Value(const ReferencePiece& piece, const double x[3],
                            double B[3], double E[3]) const {
  // Taken from the piece and not from x[2], which on an edge could select the neighbour's
  // gradient.
  const double g = GradientOf(piece.index[2]);
  B[0] = g * x[1];
  B[1] = g * x[0];
  B[2] = 0.0;
  E[0] = E[1] = E[2] = 0.0;
}

// Each cell adds four elements: lens, drift, lens of opposite sign, drift. One cell from 0 with
// lens 2 and drift 3 has edges 0, 2, 5, 7, 10 and gradients g, 0, -g, 0. The first lens begins
// right at start. The caller owns the result.
HardEdgeLattice* HardEdgeLattice::Fodo(int cells, double start, double lens,
                                       double drift, double gradient) {
  std::vector<double> edges;
  std::vector<double> gradients;
  double z = start;
  edges.push_back(z);
  for (int c = 0; c < cells; ++c) {
    for (const double g : {gradient, -gradient}) {
      z += lens;
      edges.push_back(z);
      gradients.push_back(g);
      z += drift;
      edges.push_back(z);
      gradients.push_back(0.0);
    }
  }
  return new HardEdgeLattice(std::move(edges), std::move(gradients));
}

// ---- SoftEdgeLattice --------------------------------------------------------

void SoftEdgeLattice::GetFieldValue(const double point[4],
                                    double* field) const {
  // Tails of neighbouring lenses overlap and add. Deep inside a lens much longer than fWidth the
  // two tanh terms differ by about 2, giving the full gradient; at its ends they differ by about
  // 1, giving half. fWidth must not be zero.
  double g = 0.0;
  for (const Lens& lens : fLenses) {
    g += 0.5 * lens.gradient *
         (std::tanh((point[2] - lens.start) / fWidth) -
          std::tanh((point[2] - lens.end) / fWidth));
  }
  field[0] = g * point[1];
  field[1] = g * point[0];
  field[2] = 0.0;
}

SoftEdgeLattice* SoftEdgeLattice::Fodo(int cells, double start, double lens,
                                       double drift, double gradient,
                                       double width) {
  std::vector<Lens> lenses;
  double z = start;
  for (int c = 0; c < cells; ++c) {
    for (const double g : {gradient, -gradient}) {
      // Drifts need no entry, being just the gaps. One cell from 0 with lens 2 and drift 3 gives
      // lenses at 0 to 2 and 5 to 7, the same places as in the hard-edged lattice.
      lenses.push_back({z, z + lens, g});
      z += lens + drift;
    }
  }
  return new SoftEdgeLattice(std::move(lenses), width);
}

// ---- HardEdgeUniformField ---------------------------------------------------

void HardEdgeUniformField::GetFieldValue(const double point[4],
                                         double* field) const {
  // The edge itself counts as outside here, as no direction is known; PieceAt decides it by the
  // velocity.
  const bool inside = point[2] < fEdge;
  field[0] = inside ? fField.x() : 0.0;
  field[1] = inside ? fField.y() : 0.0;
  field[2] = inside ? fField.z() : 0.0;
}

ReferencePiece HardEdgeUniformField::PieceAt(const double x[3],
                                             const double v[3]) const {
  ReferencePiece piece;
  const bool inside = x[2] < fEdge || (x[2] == fEdge && v[2] < 0.0);
  // Piece 0 has the edge as its upper bound, piece 1 as its lower bound.
  piece.index[2] = inside ? 0 : 1;
  (inside ? piece.upper[2] : piece.lower[2]) = fEdge;
  return piece;
}

void HardEdgeUniformField::Value(const ReferencePiece& piece,
                                 const double* /*x*/, double B[3],
                                 double E[3]) const {
  const bool inside = piece.index[2] == 0;
  B[0] = inside ? fField.x() : 0.0;
  B[1] = inside ? fField.y() : 0.0;
  B[2] = inside ? fField.z() : 0.0;
  E[0] = E[1] = E[2] = 0.0;
}

// ---- SmoothReferenceField ---------------------------------------------------

void SmoothReferenceField::Value(const ReferencePiece& /*piece*/,
                                 const double x[3], double B[3],
                                 double E[3]) const {
  const double point[4] = {x[0], x[1], x[2], 0.0};
  // Zeroed first because a magnetic field may write only slots 0 to 2, as those of this zoo do; E
  // then reads as zero.
  double field[6] = {0, 0, 0, 0, 0, 0};
  fField->GetFieldValue(point, field);
  for (int i = 0; i < 3; ++i) {
    B[i] = field[i];
    E[i] = field[i + 3];
  }
}

// ---- TrilinearReferenceField ------------------------------------------------

TrilinearReferenceField::TrilinearReferenceField(const NkField& source,
                                                 const double first[3],
                                                 const double spacing[3],
                                                 const int count[3]) {
  for (int a = 0; a < 3; ++a) {
    fFirst[a] = first[a];
    fSpacing[a] = spacing[a];
    fCount[a] = count[a];
  }
  // Starting the product with a size_t keeps it from overflowing int on a large grid.
  fValues.resize(std::size_t(3) * count[0] * count[1] * count[2]);
  for (int i = 0; i < count[0]; ++i) {
    for (int j = 0; j < count[1]; ++j) {
      for (int k = 0; k < count[2]; ++k) {
        const double point[4] = {first[0] + i * spacing[0],
                                 first[1] + j * spacing[1],
                                 first[2] + k * spacing[2], 0.0};
        double field[6] = {0, 0, 0, 0, 0, 0};
        source.GetFieldValue(point, field);
        // Must match the layout in Node, with k running fastest. For counts 2, 3, 4 the last node
        // (1, 2, 3) has index (1 * 3 + 2) * 4 + 3 = 23, so its values start at 69 of 72.
        double* node = &fValues[3 * ((std::size_t(i) * count[1] + j) * count[2] + k)];
        node[0] = field[0];
        node[1] = field[1];
        node[2] = field[2];
      }
    }
  }
}

ReferencePiece TrilinearReferenceField::PieceAt(const double x[3],
                                                const double v[3]) const {
  ReferencePiece piece;
  for (int a = 0; a < 3; ++a) {
    // Position in units of cells, so that whole numbers are faces.
    const double u = (x[a] - fFirst[a]) / fSpacing[a];
    const double nearest = std::round(u);
    int cell = int(std::floor(u));
    if (std::fabs(u - nearest) < kOnFace) {
      // Rounding may leave a point on either side of its face, so floor alone is not enough. At u
      // = 2 - 1e-10 floor gives 1, but a track moving up belongs to cell 2; at u = 2 + 1e-10 one
      // moving down belongs to cell 1.
      cell = int(nearest) - (v[a] < 0.0 ? 1 : 0);
    }
    piece.index[a] = cell;
    // Outside the grid: one piece of zero field on each side.
    if (cell < 0) {
      piece.index[a] = -1;
      piece.upper[a] = fFirst[a];
    } else if (cell >= fCount[a] - 1) {
      // A count of n nodes makes n - 1 cells, so 5 nodes have cells 0 to 3 and everything from 4
      // up becomes piece 4.
      piece.index[a] = fCount[a] - 1;
      piece.lower[a] = fFirst[a] + (fCount[a] - 1) * fSpacing[a];
    } else {
      piece.lower[a] = fFirst[a] + cell * fSpacing[a];
      piece.upper[a] = fFirst[a] + (cell + 1) * fSpacing[a];
    }
  }
  return piece;
}

void TrilinearReferenceField::Value(const ReferencePiece& piece,
                                    const double x[3], double B[3],
                                    double E[3]) const {
  E[0] = E[1] = E[2] = 0.0;
  B[0] = B[1] = B[2] = 0.0;
  for (int a = 0; a < 3; ++a) {
    // Being outside along one axis is enough for zero field. This also keeps the node lookups
    // below within fValues.
    if (piece.index[a] < 0 || piece.index[a] >= fCount[a] - 1) return;
  }
  const int i = piece.index[0], j = piece.index[1], k = piece.index[2];
  // Fractions within the cell, extended linearly beyond its faces.
  const double f[3] = {(x[0] - piece.lower[0]) / fSpacing[0],
                       (x[1] - piece.lower[1]) / fSpacing[1],
                       (x[2] - piece.lower[2]) / fSpacing[2]};
  for (int di = 0; di < 2; ++di) {
    const double wx = di ? f[0] : 1.0 - f[0];
    for (int dj = 0; dj < 2; ++dj) {
      const double wy = dj ? f[1] : 1.0 - f[1];
      for (int dk = 0; dk < 2; ++dk) {
        // The eight weights add up to 1, so a constant field is reproduced; at the cell's centre
        // each is 1/8. On a face the nodes off it have weight zero, so adjoining cells agree
        // there.
        const double w = wx * wy * (dk ? f[2] : 1.0 - f[2]);
        const double* node = Node(i + di, j + dj, k + dk);
        B[0] += w * node[0];
        B[1] += w * node[1];
        B[2] += w * node[2];
      }
    }
  }
}

double TrilinearReferenceField::LongestStep() const {
  // Spacings of 10, 20 and 40 give 2.5.
  return 0.25 * std::min({fSpacing[0], fSpacing[1], fSpacing[2]});
}

}  // namespace nktest
