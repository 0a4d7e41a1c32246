/*
 * Builds the HTML of the timing page's analog part from the findings, for the one mode the report
 * is about. analogSection() appends to one string in page order: the lines' levels, the parameter
 * table, the histograms, then the figures that carry this mode's flag, each drawn as SVG by
 * waveform(). The table and the closing remark use the counts per mode, which cover all
 * violations, while figures exist for the first of them at most.
 */
#include "timing/analog_page.h"

#include <algorithm>

#include "capture/time_text.h"
#include "page/html.h"
#include "timing/analog_report.h"
#include "timing/page_parts.h"

namespace i2cdec::timing {
namespace {

using capture::voltsText;
using page::escaped;

// The volts of a figure, with the levels and the measured stretch.
std::string waveform(const AnalogFigure& figure,
                     const capture::AnalogLevels& levels,
                     const capture::Clock& clock) {
  constexpr double Width = 600, Left = 6, Right = 110, Top = 8, Bottom = 150;
  // The range takes in 0 V and VDD as well as the samples, so a short stretch near one level still
  // shows where it lies.
  double low = std::min(0.0, levels.min), high = std::max(levels.vdd, 0.0);
  for (const float v : figure.volts) {
    low = std::min(low, static_cast<double>(v));
    high = std::max(high, static_cast<double>(v));
  }
  // A margin of 5 % each way, the lower one taken from the range already widened: 0 to 3.3 V
  // becomes about -0.173 to 3.465 V.
  high += (high - low) * 0.05;
  low -= (high - low) * 0.05;
  // The number of steps between samples; at least 1, since a single sample would make x() divide
  // by zero.
  const double samples =
      std::max<double>(1, static_cast<double>(figure.volts.size()) - 1);
  // Takes a sample's number in the capture, not its index in volts: with first 1000 and 101
  // samples, sample 1050 falls at 6 + 0.5 * 484 = 248.
  const auto x = [&](double sample) {
    return Left + (sample - static_cast<double>(figure.first)) / samples *
                      (Width - Left - Right);
  };
  // SVG's y grows downward, so the lowest volts land on Bottom and the highest on Top.
  const auto y = [&](double v) {
    return Bottom - (v - low) / (high - low) * (Bottom - Top);
  };
  std::string svg =
      "<svg width=\"600\" height=\"180\" role=\"img\" "
      "aria-label=\"volts\">";
  // The measured stretch.
  svg += "<rect x=\"" + svgNumber(x(figure.shadeStart)) + "\" y=\"" +
         svgNumber(Top) + "\" width=\"" +
         svgNumber(std::max(1.0, x(figure.shadeEnd) - x(figure.shadeStart))) +
         "\" height=\"" + svgNumber(Bottom - Top) +
         "\" fill=\"#f6c4c4\" data-shade=\"measured\"/>";
  // Drawn after the shading and before the trace, because SVG paints later elements over earlier
  // ones.
  const struct {
    double volts;
    const char* name;
    const char* colour;
  } lines[] = {{levels.vdd, "VDD", "#666"},
               {levels.high, "0.7 VDD", "#2a6"},
               {levels.low, "0.3 VDD", "#26a"}};
  for (const auto& line : lines)
    svg += "<line x1=\"" + svgNumber(Left) + "\" y1=\"" +
           svgNumber(y(line.volts)) + "\" x2=\"" + svgNumber(Width - Right) +
           "\" y2=\"" + svgNumber(y(line.volts)) + "\" stroke=\"" +
           line.colour + "\" stroke-dasharray=\"4 3\"/><text x=\"" +
           svgNumber(Width - Right + 4) + "\" y=\"" +
           svgNumber(y(line.volts) + 4) + "\" font-size=\"10\" fill=\"" +
           line.colour + "\" data-level=\"" + line.name + "\">" + line.name +
           " " + escaped(voltsText(line.volts)) + "</text>";
  svg +=
      "<polyline fill=\"none\" stroke=\"#222\" stroke-width=\"1.2\" "
      "points=\"";
  for (std::size_t i = 0; i < figure.volts.size(); ++i)
    svg += (i == 0 ? "" : " ") +
           svgNumber(x(static_cast<double>(figure.first + i))) + "," +
           svgNumber(y(figure.volts[i]));
  svg += "\"/>";
  // This line is the plot's lower edge, not 0 V: the margin puts it below both 0 V and the lowest
  // sample.
  svg += "<line x1=\"" + svgNumber(Left) + "\" y1=\"" + svgNumber(Bottom) +
         "\" x2=\"" + svgNumber(Width - Right) + "\" y2=\"" +
         svgNumber(Bottom) + "\" stroke=\"#888\"/>";
  // The time it shows.
  svg += "<text x=\"" + svgNumber(Left) +
         "\" y=\"168\" font-size=\"10\" "
         "data-axis=\"time\">from " +
         capture::secondsText(clock.at(figure.first), 9) + " s, " +
         capture::durationText(clock.picos(figure.volts.size())) +
         " shown; the measured stretch shaded</text>";
  return svg + "</svg>";
}

}  // namespace

std::string analogSection(const ReportModel& model) {
  if (model.analog == nullptr) return "";
  const AnalogFindings& analog = *model.analog;
  const capture::Clock& clock = model.findings.clock;
  const Mode mode = model.mode.mode;
  const auto m = static_cast<std::size_t>(mode);
  std::string out = "<h2 id=\"analog\">Analog lines</h2>\n<ul>\n";
  for (int l = 0; l < 2; ++l) {
    const auto& line = analog.lines[static_cast<std::size_t>(l)];
    if (!line) continue;
    const capture::AnalogLevels& levels = line->levels;
    out += std::string("<li data-line=\"") + lineName(l) + "\">" + lineName(l) +
           ": VDD " + voltsText(levels.vdd) + " (" + escaped(levels.source) +
           "), low below " + voltsText(levels.low) + ", high from " +
           voltsText(levels.high) + "; spikes " +
           (spikesSeen(clock)
                ? std::to_string(line->spikes)
                : "can't be seen at this rate (" +
                      std::to_string(line->oneSample) + " one-sample pulses)") +
           ", ringing " + std::to_string(line->ringing) + "</li>\n";
  }
  out +=
      "</ul>\n<table class=\"parameters\">\n<thead><tr><th>parameter</th>"
      "<th>line</th><th>limit</th><th>count</th><th>min</th><th>max</th>"
      "<th>violations</th><th>unresolved</th></tr></thead>\n<tbody>\n";
  for (std::size_t p = 0; p < AnalogParameterCount; ++p) {
    const auto parameter = static_cast<AnalogParameter>(p);
    for (int l = 0; l < 2; ++l) {
      const auto& line = analog.lines[static_cast<std::size_t>(l)];
      if (!line) continue;
      // Before the first measurement min and max are infinities, so a dash is shown while the
      // count is zero.
      const AnalogStats& stats = line->stats[p];
      const Counts& counts = stats.counts[m];
      const std::string name(analogName(parameter));
      // Violations alone decide the row's class; unresolved measurements by themselves don't mark
      // it.
      out += "<tr data-parameter=\"" + name + "\" data-line=\"" + lineName(l) +
             "\"" + (counts.violations != 0 ? " class=\"violated\"" : "") +
             "><td>" + name + "</td><td>" + lineName(l) + "</td><td>" +
             escaped(analogLimitText(parameter, mode, line->levels.vdd)) +
             "</td><td>" + std::to_string(stats.count) + "</td><td>" +
             (stats.count ? analogValueText(parameter, stats.min) : "-") +
             "</td><td>" +
             (stats.count ? analogValueText(parameter, stats.max) : "-") +
             "</td><td>" + std::to_string(counts.violations) + "</td><td>" +
             std::to_string(counts.unresolved) + "</td></tr>\n";
    }
  }
  out += "</tbody>\n</table>\n<div>\n";
  // Remembers where the text ends after the opening div, to tell below whether a histogram was
  // added.
  const std::size_t emptyDiv = out.size();
  // VOL is absent because judge() fills no histogram for it.
  for (const AnalogParameter parameter :
       {AnalogParameter::Tr, AnalogParameter::Tf}) {
    for (int l = 0; l < 2; ++l) {
      const auto& line = analog.lines[static_cast<std::size_t>(l)];
      if (!line) continue;
      const AnalogStats& stats =
          line->stats[static_cast<std::size_t>(parameter)];
      const AnalogLimit limit = analogLimit(parameter, mode, line->levels.vdd);
      const std::string label =
          std::string(analogName(parameter)) + " " + lineName(l);
      // analogLimit() gives seconds for these two parameters, while the bins are in picoseconds,
      // so both limits are converted.
      const std::string svg = histogramSvg(
          stats.histogram,
          {capture::picosOfSeconds(limit.min),
           capture::picosOfSeconds(limit.max)},
          analogLimitText(parameter, mode, line->levels.vdd), label);
      if (svg.empty()) continue;
      out += "<figure class=\"histogram\" data-histogram=\"" + label + "\">" +
             svg + "<figcaption>" + label + ", " + std::to_string(stats.count) +
             " measured</figcaption></figure>\n";
    }
  }
  // Without a histogram the div is taken back: its opening tag and newline, 6 characters, are cut
  // off again.
  if (out.size() == emptyDiv)
    out.resize(emptyDiv - 6);
  else
    out += "</div>\n";
  std::size_t shown = 0;
  for (const AnalogFigure& figure : analog.figures) {
    // A figure is kept once for all modes, so one that was drawn for other modes is passed over.
    if (!figure.inMode[m]) continue;
    const AnalogLine& line =
        *analog.lines[static_cast<std::size_t>(figure.line)];
    // The limit is worked out anew, as the figure stores only which side was broken.
    const AnalogLimit limit =
        analogLimit(figure.parameter, mode, line.levels.vdd);
    const std::string name(analogName(figure.parameter));
    const std::int64_t at = clock.at(figure.startTick);
    out +=
        "<figure class=\"analog\" data-parameter=\"" + name +
        "\" data-line=\"" + lineName(figure.line) + "\" data-at=\"" +
        jsonSeconds(at) + "\">" + waveform(figure, line.levels, clock) +
        "<figcaption>" + name + " " + lineName(figure.line) + " " +
        analogValueText(figure.parameter, figure.value) + ", limit " +
        (figure.broken == Broken::Min ? ">= " : "<= ") +
        analogValueText(figure.parameter,
                        figure.broken == Broken::Min ? limit.min : limit.max) +
        ", at " + capture::secondsText(at, 9) + " s (" +
        capture::lineText(figure.controlLine) + ")</figcaption></figure>\n";
    ++shown;
  }
  // The total also counts violations past the cap of the list. With 57 in this mode and 20 figures
  // shown, the remark says 37 more; without pictures kept, shown stays 0 and it gives them all.
  const std::uint64_t total = analogViolationCount(analog, mode);
  if (total > shown)
    out += "<p>And " + std::to_string(total - shown) +
           " more analog violations (the JSON lists the first " +
           std::to_string(MaxListed) + ").</p>\n";
  return out;
}

}  // namespace i2cdec::timing
