/*
 * Turns step points and comparison rows into CSV text and SVG pictures, written straight to the
 * stream the caller passes in. For a picture, the data first go into a Range, which is widened and
 * padded and then fixed in an Axis. Frame, track, markers and labels are all placed through that
 * same Axis, so they line up. SVG paints in the order of writing, so the background and grid come
 * first and the data follow on top. No state is kept between calls, so the caller has to write the
 * CSV header before the rows, and each picture closes the svg element that OpenSvg leaves open.
 */
#include "run/NkRunOutput.hh"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "host/NkOutputFile.hh"
#include "run/NkRunInput.hh"

namespace {

// Picture layout, in SVG pixels.
constexpr double kPanelWidth = 520;
constexpr double kPanelHeight = 500;
// With these margins a trajectory panel's plot area is 520 - 80 - 24 = 416 pixels wide and 500 -
// 56 - 64 = 380 high. Tick labels, axis labels and the panel title are drawn in the margins at
// fixed offsets, so a smaller margin needs those offsets checked too.
constexpr double kMarginLeft = 80;
constexpr double kMarginRight = 24;
constexpr double kMarginTop = 56;
constexpr double kMarginBottom = 64;
constexpr double kTickLength = 6;
constexpr double kPointRadius = 2.5;
constexpr double kEndMarkerHalf = 6;
// The line on the field under the title.
constexpr double kFieldLineHeight = 22;
// The field symbol: distance from the panel's corner, circle radius, arrow
// length, and the share of the field below which a part is not drawn.
constexpr double kSymbolInset = 24;
constexpr double kSymbolRadius = 9;
constexpr double kSymbolArrow = 18;
constexpr double kSymbolMinorPart = 0.01;
// Arrow head: length and half width; the dot of the out-of-page symbol,
// and the reach of the cross of the into-page one (of the radius).
constexpr double kArrowHeadLength = 6;
constexpr double kArrowHeadHalfWidth = 4;
constexpr double kSymbolDotRadius = 2;
constexpr double kSymbolCrossReach = 0.7;
// Baseline of the field line, under the title.
constexpr double kFieldLineBaseline = 44;
// Empty space around the data inside a panel, as a fraction of its range.
constexpr double kPadding = 0.05;
// Aimed-for number of ticks along an axis, and the most drawn: a range too
// narrow for its values to tell ticks apart gets its two ends only.
constexpr int kTicks = 6;
constexpr int kMostTicks = 50;
// The narrowest range an axis shows, relative to the size of its values:
// well above the rounding of a double, so that its pixels differ.
constexpr double kNarrowestRelativeRange = 1e-9;
// Errors are drawn no lower than this (mm): an exact stepper's error is
// rounding, and a log axis cannot show zero.
constexpr double kSmallestError = 1e-15;
// Label placement in the comparison chart: a generous width per character
// of 11-pixel text, the height of a line, and how many places to try.
constexpr double kLabelCharacterWidth = 6.5;
constexpr double kLabelLineHeight = 12.0;
constexpr int kLabelAttempts = 15;

// Works one character at a time, so the ampersand of a replacement is not itself escaped again:
// "a<b & c" becomes "a&lt;b &amp; c". Other bytes pass through unchanged, so the text has to be
// UTF-8 already, as the XML header declares.
std::string Escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Two decimals, a hundredth of a pixel, keep the picture small; data differences finer than that
// do not show.
std::string Pixel(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// A tick label: the tick value rounded to the tick spacing, so that
// rounding noise never shows as 1.2e-13 or -0.
std::string TickLabel(double value, double spacing) {
  // A value this far below the spacing is rounding noise around zero; assigning 0.0 also removes a
  // minus sign. Six digits then hide the noise of other ticks: 3 * 0.2 is slightly above 0.6 in a
  // double but prints as "0.6".
  if (std::fabs(value) < 1e-9 * spacing) value = 0.0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

// 1, 2 or 5 times a power of ten, near range / kTicks.
double TickSpacing(double range) {
  // The range must be positive, since its logarithm is taken; Settle gives it some width. For a
  // range of 1100, raw is 183.3, the decade 100 and the fraction 1.83, so the spacing is 200. The
  // cut points leave between about 4 and 11 spacings in the range.
  const double raw = range / kTicks;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / decade;
  if (fraction < 1.5) return decade;
  if (fraction < 3.5) return 2.0 * decade;
  if (fraction < 7.5) return 5.0 * decade;
  return 10.0 * decade;
}

// Starts inverted, so the first value added sets both ends, and low <= high stays false for as
// long as nothing has been added. Settle and the comparison chart use that as their test for no
// data.
struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void Add(double value) {
    // One infinite or NaN coordinate would otherwise spoil the scale for all the good points; the
    // drawing code skips such points as well.
    if (!std::isfinite(value)) return;
    low = std::min(low, value);
    high = std::max(high, value);
  }
  // Gives an empty or single-valued range some width and pads it.
  void Settle() {
    if (!(low <= high)) {
      low = 0.0;
      high = 1.0;
    }
    // A single value has no width to divide by in Map. It gets a tenth of its size on both sides,
    // but at least 1: the value 50 gives 45 to 55, and after padding 44.5 to 55.5.
    if (high - low <= 0.0) {
      const double half = std::max(1.0, std::fabs(low) * 0.1);
      low -= half;
      high += half;
    }
    // Two values may differ by so little that ticks and pixels could not tell them apart. Around
    // 1e6 the narrowest width is 1e-3, so a range of 1e-4 there is widened to 1e-3 about its
    // centre.
    const double narrowest =
        kNarrowestRelativeRange * std::max(std::fabs(low), std::fabs(high));
    if (high - low < narrowest) {
      const double centre = 0.5 * (low + high);
      low = centre - 0.5 * narrowest;
      high = centre + 0.5 * narrowest;
    }
    // Padding comes last, so that it is a share of the final width. An empty range ends up as
    // -0.05 to 1.05.
    const double pad = (high - low) * kPadding;
    low -= pad;
    high += pad;
  }
  double Width() const { return high - low; }
};

// Maps data to pixels on one axis; pixels may run backwards (y axes).
struct Axis {
  Range range;
  double pixelLow;
  double pixelHigh;
  bool logarithmic = false;
  // Linear interpolation between the two pixel ends, done in log10 for a logarithmic axis: on 1 to
  // 1e4 the value 100 lands halfway. The range needs a non-zero width, and a logarithmic axis
  // needs both its ends and the value above zero, which callers ensure by clamping. Values outside
  // the range are not clipped and land outside the frame.
  double Map(double value) const {
    if (logarithmic) {
      const double l = std::log10(range.low), h = std::log10(range.high);
      return pixelLow + (std::log10(value) - l) / (h - l) * (pixelHigh - pixelLow);
    }
    return pixelLow +
           (value - range.low) / range.Width() * (pixelHigh - pixelLow);
  }
};

struct Panel {
  double left, top, width, height;  // plot area
  Axis x, y;
};

void DrawFrame(std::ostream& out, const Panel& p, const std::string& xLabel,
               const std::string& yLabel, const std::string& panelTitle) {
  const double right = p.left + p.width, bottom = p.top + p.height;
  out << "<rect x=\"" << Pixel(p.left) << "\" y=\"" << Pixel(p.top)
      << "\" width=\"" << Pixel(p.width) << "\" height=\"" << Pixel(p.height)
      << "\" fill=\"none\" stroke=\"black\"/>\n";
  // Draws one tick as a light grid line across the plot, a short black mark outside the frame and
  // a label. Here "horizontal" names the axis the tick belongs to, so a tick of the x axis has a
  // vertical grid line.
  auto tick = [&](bool horizontal, double value, const std::string& label) {
    if (horizontal) {
      const double px = p.x.Map(value);
      out << "<line x1=\"" << Pixel(px) << "\" y1=\"" << Pixel(p.top)
          << "\" x2=\"" << Pixel(px) << "\" y2=\"" << Pixel(bottom)
          << "\" stroke=\"#e4e4e4\"/>\n"
          << "<line x1=\"" << Pixel(px) << "\" y1=\"" << Pixel(bottom)
          << "\" x2=\"" << Pixel(px) << "\" y2=\"" << Pixel(bottom + kTickLength)
          << "\" stroke=\"black\"/>\n"
          << "<text x=\"" << Pixel(px) << "\" y=\"" << Pixel(bottom + 20)
          << "\" text-anchor=\"middle\">" << Escape(label) << "</text>\n";
    } else {
      const double py = p.y.Map(value);
      out << "<line x1=\"" << Pixel(p.left) << "\" y1=\"" << Pixel(py)
          << "\" x2=\"" << Pixel(right) << "\" y2=\"" << Pixel(py)
          << "\" stroke=\"#e4e4e4\"/>\n"
          << "<line x1=\"" << Pixel(p.left - kTickLength) << "\" y1=\""
          << Pixel(py) << "\" x2=\"" << Pixel(p.left) << "\" y2=\""
          << Pixel(py) << "\" stroke=\"black\"/>\n"
          << "<text x=\"" << Pixel(p.left - kTickLength - 3) << "\" y=\""
          << Pixel(py + 4) << "\" text-anchor=\"end\">" << Escape(label)
          << "</text>\n";
    }
  };
  for (int horizontal = 1; horizontal >= 0; --horizontal) {
    const Axis& axis = horizontal ? p.x : p.y;
    if (axis.logarithmic) {
      // Rounding inwards keeps the ticks inside the frame: a range from 0.002 to 300 gets 1e-2 to
      // 1e2.
      const int first = static_cast<int>(std::ceil(std::log10(axis.range.low)));
      const int last = static_cast<int>(std::floor(std::log10(axis.range.high)));
      for (int decade = first; decade <= last; ++decade) {
        tick(horizontal, std::pow(10.0, decade), "1e" + std::to_string(decade));
      }
    } else {
      const double spacing = TickSpacing(axis.range.Width());
      // First and last are tick numbers, not values. For the range -0.05 to 1.05 the spacing is
      // 0.2, and the numbers 0 to 5 give ticks from 0 to 1.
      const double first = std::ceil(axis.range.low / spacing);
      const double last = std::floor(axis.range.high / spacing);
      // Counted in whole ticks: at values far above the spacing, adding one
      // spacing may not change the value at all.
      if (last - first >= 0.0 && last - first <= kMostTicks &&
          first + (last - first) == last) {
        const int count = static_cast<int>(last - first);
        for (int i = 0; i <= count; ++i) {
          // Multiplying the tick number each time keeps rounding errors from adding up along the
          // axis.
          const double value = (first + i) * spacing;
          tick(horizontal, value, TickLabel(value, spacing));
        }
      } else {
        // The two ends may differ only beyond the six digits of TickLabel, so they are written
        // with ten.
        tick(horizontal, axis.range.low, NkRunOutput::Number(axis.range.low));
        tick(horizontal, axis.range.high, NkRunOutput::Number(axis.range.high));
      }
    }
  }
  out << "<text x=\"" << Pixel(p.left + 0.5 * p.width) << "\" y=\""
      << Pixel(bottom + 44) << "\" text-anchor=\"middle\" font-size=\"14\">"
      << Escape(xLabel) << "</text>\n";
  // The rotation is about the label's own anchor point, so the text turns in place and stays
  // centred on the axis.
  const double labelX = p.left - 62, labelY = p.top + 0.5 * p.height;
  out << "<text x=\"" << Pixel(labelX) << "\" y=\"" << Pixel(labelY)
      << "\" text-anchor=\"middle\" font-size=\"14\" transform=\"rotate(-90 "
      << Pixel(labelX) << " " << Pixel(labelY) << ")\">" << Escape(yLabel)
      << "</text>\n";
  out << "<text x=\"" << Pixel(p.left + 0.5 * p.width) << "\" y=\""
      << Pixel(p.top - 10) << "\" text-anchor=\"middle\" font-size=\"14\""
      << " font-weight=\"bold\">" << Escape(panelTitle) << "</text>\n";
}

// A panel at (originX, originY) of the picture for the data in xs, ys; with
// equalScale one millimetre is as long on both axes.
Panel MakePanel(double originX, double originY, const std::vector<double>& xs,
                const std::vector<double>& ys, bool equalScale) {
  Panel p;
  p.left = originX + kMarginLeft;
  p.top = originY + kMarginTop;
  p.width = kPanelWidth - kMarginLeft - kMarginRight;
  p.height = kPanelHeight - kMarginTop - kMarginBottom;
  Range rx, ry;
  for (double v : xs) rx.Add(v);
  for (double v : ys) ry.Add(v);
  rx.Settle();
  ry.Settle();
  if (equalScale) {
    // The axis that needs more millimetres per pixel sets the scale for both, so ranges only grow
    // and no point is pushed out. With 832 mm across 416 pixels and 380 mm across 380, the scale
    // is 2 mm per pixel and the y range becomes 760 mm about its old centre.
    const double perPixel = std::max(rx.Width() / p.width, ry.Width() / p.height);
    const double cx = 0.5 * (rx.low + rx.high), cy = 0.5 * (ry.low + ry.high);
    rx.low = cx - 0.5 * perPixel * p.width;
    rx.high = cx + 0.5 * perPixel * p.width;
    ry.low = cy - 0.5 * perPixel * p.height;
    ry.high = cy + 0.5 * perPixel * p.height;
  }
  p.x = {rx, p.left, p.left + p.width};
  // Pixels count downwards, so the low end of y goes to the bottom edge; the reversed pair is all
  // that flips the axis.
  p.y = {ry, p.top + p.height, p.top};
  return p;
}

// Both vectors must have the same length, as the index runs over xs and is used for both. The line
// is written first and the circles after it, so that the markers lie on top.
void DrawTrack(std::ostream& out, const Panel& p, const std::vector<double>& xs,
               const std::vector<double>& ys) {
  out << "<polyline fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1.5\" "
         "points=\"";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // A skipped point leaves no gap: the line joins its finite neighbours directly.
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
    out << Pixel(p.x.Map(xs[i])) << ',' << Pixel(p.y.Map(ys[i])) << ' ';
  }
  out << "\"/>\n";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
    // Tied to index 0, so if the start itself is not finite, no other point is marked as the
    // start.
    const bool first = i == 0;
    out << "<circle cx=\"" << Pixel(p.x.Map(xs[i])) << "\" cy=\""
        << Pixel(p.y.Map(ys[i])) << "\" r=\""
        << Pixel(first ? 2 * kPointRadius : kPointRadius) << "\" fill=\""
        << (first ? "#2ca02c" : "#d62728") << "\"/>\n";
  }
}

// A square around the last point: where the track ended.
void DrawEnd(std::ostream& out, const Panel& p, const std::vector<double>& xs,
             const std::vector<double>& ys) {
  // With no points there is no last one to read, so this test has to come first. The square is
  // hollow and leaves the point's own circle visible.
  if (xs.empty() || !std::isfinite(xs.back()) || !std::isfinite(ys.back())) return;
  out << "<rect x=\"" << Pixel(p.x.Map(xs.back()) - kEndMarkerHalf) << "\" y=\""
      << Pixel(p.y.Map(ys.back()) - kEndMarkerHalf) << "\" width=\""
      << Pixel(2 * kEndMarkerHalf) << "\" height=\"" << Pixel(2 * kEndMarkerHalf)
      << "\" fill=\"none\" stroke=\"black\" stroke-width=\"2\"/>\n";
}

// The direction of a uniform field in the x-y panel's corner: a dot in a
// circle for a field out of the page (+z), a cross for one into it, and an
// arrow for its part in the x-y plane.
void DrawFieldSymbol(std::ostream& out, const Panel& p, const Hep3Vector& field) {
  const double cx = p.left + p.width - kSymbolInset, cy = p.top + kSymbolInset;
  const double magnitude = field.mag();
  out << "<g stroke=\"#555555\" fill=\"none\" stroke-width=\"1.5\">\n";
  // The two parts are tested separately, so an oblique field gets both circle and arrow. A field
  // (0, 0.005, 1) gets the circle only, its transverse part being under one percent of the
  // magnitude.
  if (std::fabs(field.z()) > kSymbolMinorPart * magnitude) {
    out << "<circle cx=\"" << Pixel(cx) << "\" cy=\"" << Pixel(cy) << "\" r=\""
        << Pixel(kSymbolRadius) << "\"/>\n";
    if (field.z() > 0.0) {
      out << "<circle cx=\"" << Pixel(cx) << "\" cy=\"" << Pixel(cy)
          << "\" r=\"" << Pixel(kSymbolDotRadius) << "\" fill=\"#555555\"/>\n";
    } else {
      // The arms reach 6.3 pixels in x and y, about 8.9 along the diagonal, just inside the circle
      // of radius 9.
      const double d = kSymbolCrossReach * kSymbolRadius;
      out << "<line x1=\"" << Pixel(cx - d) << "\" y1=\"" << Pixel(cy - d)
          << "\" x2=\"" << Pixel(cx + d) << "\" y2=\"" << Pixel(cy + d) << "\"/>\n"
          << "<line x1=\"" << Pixel(cx - d) << "\" y1=\"" << Pixel(cy + d)
          << "\" x2=\"" << Pixel(cx + d) << "\" y2=\"" << Pixel(cy - d) << "\"/>\n";
    }
  }
  const double transverse = field.perp();
  if (transverse > kSymbolMinorPart * magnitude) {
    // Pixels run downwards in y.
    const double ux = field.x() / transverse, uy = -field.y() / transverse;
    // (ux, uy) is a unit vector in pixels, and (-uy, ux) is perpendicular to it. The head's two
    // ends lie 6 pixels back from the tip and 4 to either side: for an arrow to the right, at
    // (tipX - 6, tipY + 4) and (tipX - 6, tipY - 4).
    const double tipX = cx + kSymbolArrow * ux, tipY = cy + kSymbolArrow * uy;
    out << "<line x1=\"" << Pixel(cx) << "\" y1=\"" << Pixel(cy) << "\" x2=\""
        << Pixel(tipX) << "\" y2=\"" << Pixel(tipY) << "\"/>\n"
        << "<polyline points=\""
        << Pixel(tipX - kArrowHeadLength * ux - kArrowHeadHalfWidth * uy) << ','
        << Pixel(tipY - kArrowHeadLength * uy + kArrowHeadHalfWidth * ux) << ' '
        << Pixel(tipX) << ',' << Pixel(tipY) << ' '
        << Pixel(tipX - kArrowHeadLength * ux + kArrowHeadHalfWidth * uy) << ','
        << Pixel(tipY - kArrowHeadLength * uy - kArrowHeadHalfWidth * ux)
        << "\"/>\n";
  }
  out << "</g>\n<text x=\"" << Pixel(cx - kSymbolRadius - 4) << "\" y=\""
      << Pixel(cy + 4) << "\" text-anchor=\"end\">B</text>\n";
}

// Leaves the svg element open; the caller writes the closing tag after its last shape. The white
// rectangle must precede everything else, or it would cover it.
void OpenSvg(std::ostream& out, double width, double height,
             const std::string& title) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Pixel(width)
      << "\" height=\"" << Pixel(height) << "\" viewBox=\"0 0 " << Pixel(width)
      << ' ' << Pixel(height)
      << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n"
      << "<title>" << Escape(title) << "</title>\n"
      << "<rect width=\"" << Pixel(width) << "\" height=\"" << Pixel(height)
      << "\" fill=\"white\"/>\n"
      << "<text x=\"" << Pixel(0.5 * width)
      << "\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">" << Escape(title)
      << "</text>\n";
}

}  // namespace

std::string NkRunOutput::Number(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

void NkRunOutput::WriteStepsCsvHeader(std::ostream& out) {
  out << "step,s_mm,x_mm,y_mm,z_mm,px_MeV,py_MeV,pz_MeV,ekin_MeV,t_ns,"
         "spin_x,spin_y,spin_z\n";
}

std::string NkRunOutput::ExactNumber(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// Values are written without conversion, so the step point must already be in the units the header
// names. The order of the fields has to match WriteStepsCsvHeader, since nothing else ties the two
// together.
void NkRunOutput::WriteStepsCsvRow(std::ostream& out, long step,
                                   const NkStepPoint& p) {
  const auto& E = NkRunOutput::ExactNumber;
  out << step << ',' << E(p.s) << ',' << E(p.position.x()) << ','
      << E(p.position.y()) << ',' << E(p.position.z()) << ','
      << E(p.momentum.x()) << ',' << E(p.momentum.y()) << ','
      << E(p.momentum.z()) << ',' << E(p.kineticEnergy) << ','
      << E(p.time) << ',' << E(p.spin.x()) << ','
      << E(p.spin.y()) << ',' << E(p.spin.z()) << '\n';
}

void NkRunOutput::WriteStepsCsv(std::ostream& out,
                                const std::vector<NkStepPoint>& points) {
  NkRunOutput::WriteStepsCsvHeader(out);
  for (std::size_t i = 0; i < points.size(); ++i) {
    NkRunOutput::WriteStepsCsvRow(out, static_cast<long>(i), points[i]);
  }
}

void NkRunOutput::WriteTrajectorySvg(std::ostream& out,
                                     const NkTrajectoryPicture& picture,
                                     const std::vector<NkStepPoint>& points) {
  std::vector<double> x, y, z, r;
  for (const NkStepPoint& p : points) {
    x.push_back(p.position.x());
    y.push_back(p.position.y());
    z.push_back(p.position.z());
    // Distance from the z axis, so never negative; a circle around that axis shows here as
    // constant r.
    r.push_back(p.position.perp());
  }
  const double height = kPanelHeight + kFieldLineHeight + 30;
  OpenSvg(out, 2 * kPanelWidth, height, picture.title);
  out << "<text x=\"" << Pixel(kPanelWidth) << "\" y=\"" << Pixel(kFieldLineBaseline)
      << "\" text-anchor=\"middle\">" << Escape(picture.field) << "</text>\n";
  const Panel xy = MakePanel(0, kFieldLineHeight, x, y, true);
  DrawFrame(out, xy, "x [mm]", "y [mm]", "x-y projection");
  DrawTrack(out, xy, x, y);
  DrawEnd(out, xy, x, y);
  if (picture.uniformField.mag2() > 0.0) DrawFieldSymbol(out, xy, picture.uniformField);
  // Scaled separately on each axis, unlike the x-y panel, so slopes and shapes in this projection
  // are not true to scale.
  const Panel zr = MakePanel(kPanelWidth, kFieldLineHeight, z, r, false);
  DrawFrame(out, zr, "z [mm]", "r [mm]", "z-r projection");
  DrawTrack(out, zr, z, r);
  DrawEnd(out, zr, z, r);
  const double legendY = height - 14;
  // A full run has one point more than steps, because the start is stored too. With 1000 steps,
  // 1001 points count as complete, while 501 add ", 501 of them drawn" to the legend; that count
  // includes the start.
  const bool thinned = picture.steps + 1 > static_cast<long>(points.size());
  out << "<circle cx=\"" << Pixel(kMarginLeft) << "\" cy=\""
      << Pixel(legendY - 4) << "\" r=\"" << Pixel(2 * kPointRadius)
      << "\" fill=\"#2ca02c\"/>\n"
      << "<text x=\"" << Pixel(kMarginLeft + 10) << "\" y=\"" << Pixel(legendY)
      << "\">start</text>\n"
      << "<rect x=\"" << Pixel(kMarginLeft + 60 - kEndMarkerHalf) << "\" y=\""
      << Pixel(legendY - 4 - kEndMarkerHalf) << "\" width=\""
      << Pixel(2 * kEndMarkerHalf) << "\" height=\"" << Pixel(2 * kEndMarkerHalf)
      << "\" fill=\"none\" stroke=\"black\" stroke-width=\"2\"/>\n"
      << "<text x=\"" << Pixel(kMarginLeft + 70) << "\" y=\"" << Pixel(legendY)
      << "\">end</text>\n"
      << "<circle cx=\"" << Pixel(kMarginLeft + 120) << "\" cy=\""
      << Pixel(legendY - 4) << "\" r=\"" << Pixel(kPointRadius)
      << "\" fill=\"#d62728\"/>\n"
      << "<text x=\"" << Pixel(kMarginLeft + 130) << "\" y=\"" << Pixel(legendY)
      << "\">end of each step (" << picture.steps << " steps"
      << (thinned ? ", " + std::to_string(points.size()) + " of them drawn"
                  : std::string())
      << "); the line joins them by their chords</text>\n"
      << "</svg>\n";
}

void NkRunOutput::WriteComparisonCsv(std::ostream& out,
                                     const std::vector<NkComparisonRow>& rows) {
  out << "stepper,status,steps,trials,field_evaluations,end_error_mm,time_s\n";
  for (const NkComparisonRow& row : rows) {
    // The status is quoted so that a comma in its text does not start a new column.
    out << row.stepper << ",\"" << row.status << "\",";
    if (row.ran) {
      out << row.steps << ',' << row.trials << ',' << row.fieldEvaluations
          << ',' << NkRunOutput::Number(row.endError) << ','
          << NkRunOutput::Number(row.seconds);
    } else {
      // These four commas, after the one behind the status, leave the five numeric columns empty,
      // so the row still has seven fields.
      out << ",,,,";
    }
    out << '\n';
  }
}

void NkRunOutput::WriteComparisonSvg(std::ostream& out,
                                     const std::string& title,
                                     const std::vector<NkComparisonRow>& rows) {
  constexpr double kWidth = 820, kHeight = 560;
  OpenSvg(out, kWidth, kHeight, title);
  Range evaluations, errors;
  for (const NkComparisonRow& row : rows) {
    if (!row.ran || !std::isfinite(row.endError)) continue;
    // The ranges are gathered as exponents. A count below 1 is raised to 1, since the logarithm of
    // zero is not finite; errors get their own floor in the same way.
    evaluations.Add(std::log10(std::max<double>(1.0, row.fieldEvaluations)));
    errors.Add(std::log10(std::max(kSmallestError, row.endError)));
  }
  // With no usable row the axes fall back to fixed exponents, and the frame is still drawn,
  // without points.
  if (!(evaluations.low <= evaluations.high)) {
    evaluations.low = 0;
    evaluations.high = 1;
  }
  if (!(errors.low <= errors.high)) {
    errors.low = -6;
    errors.high = 0;
  }
  // Whole decades around the data.
  evaluations.low = std::floor(evaluations.low - 0.1);
  // The extra 0.1 keeps a point off the frame when it sits on a whole decade: 1000 evaluations
  // alone give 1e2 to 1e4, whereas 1500 give 1e3 to 1e4.
  evaluations.high = std::ceil(evaluations.high + 0.1);
  errors.low = std::floor(errors.low - 0.1);
  errors.high = std::ceil(errors.high + 0.1);
  Panel p;
  p.left = kMarginLeft + 10;
  p.top = kMarginTop;
  // The 150 pixels on the right leave room for the labels, which start to the right of their
  // points.
  p.width = kWidth - p.left - 150;
  p.height = kHeight - kMarginTop - kMarginBottom - 10;
  Range xr, yr;
  xr.low = std::pow(10.0, evaluations.low);
  xr.high = std::pow(10.0, evaluations.high);
  yr.low = std::pow(10.0, errors.low);
  yr.high = std::pow(10.0, errors.high);
  p.x = {xr, p.left, p.left + p.width, true};
  p.y = {yr, p.top + p.height, p.top, true};
  DrawFrame(out, p, "field evaluations", "end-point error [mm]",
            "error against cost, one point per stepper");
  // Labels that would overlap move up or down in whole lines, joined to
  // their point by a thin line.
  struct Box {
    double left, right, top, bottom;
  };
  std::vector<Box> placed;
  for (const NkComparisonRow& row : rows) {
    // The same filter and the same clamping as in the loop that built the ranges; if they
    // differed, a point could fall outside the axes or have no logarithm.
    if (!row.ran || !std::isfinite(row.endError)) continue;
    const double px = p.x.Map(std::max<double>(1.0, row.fieldEvaluations));
    const double py = p.y.Map(std::max(kSmallestError, row.endError));
    out << "<circle cx=\"" << Pixel(px) << "\" cy=\"" << Pixel(py)
        << "\" r=\"4\" fill=\"#1f5fa8\"/>\n";
    const double width = kLabelCharacterWidth * row.stepper.size();
    double shift = 0.0;
    for (int attempt = 0; attempt < kLabelAttempts; ++attempt) {
      // The tries go 0, +12, -12, +24, -24 and so on, up to 84 pixels either way, so a label stays
      // as near its point as it can. Earlier rows keep their place and later ones give way. If all
      // tries are taken, the last shift is used.
      const int line = (attempt + 1) / 2;
      shift = (attempt % 2 == 1 ? 1.0 : -1.0) * line * kLabelLineHeight;
      // The box is 12 pixels high, one label line, and the overlap test is strict, so labels
      // exactly one line apart count as free.
      const Box box = {px + 7, px + 7 + width, py + shift - 8, py + shift + 4};
      bool free = true;
      for (const Box& other : placed) {
        if (box.left < other.right && other.left < box.right &&
            box.top < other.bottom && other.top < box.bottom) {
          free = false;
          break;
        }
      }
      if (free) {
        placed.push_back(box);
        break;
      }
    }
    // The first try gives a shift of -0.0, which compares equal to zero, so an unmoved label gets
    // no connecting line.
    if (shift != 0.0) {
      out << "<line x1=\"" << Pixel(px + 4) << "\" y1=\"" << Pixel(py)
          << "\" x2=\"" << Pixel(px + 7) << "\" y2=\"" << Pixel(py + shift)
          << "\" stroke=\"#888888\"/>\n";
    }
    out << "<text x=\"" << Pixel(px + 8) << "\" y=\"" << Pixel(py + shift + 4)
        << "\" font-size=\"11\">" << Escape(row.stepper) << "</text>\n";
  }
  out << "</svg>\n";
}

// The comparison itself is made by NkOutputFile; the two paths are passed on as they are.
bool NkRunOutput::SameFile(const std::string& a, const std::string& b) {
  return NkOutputFile::SameFile(a, b);
}
