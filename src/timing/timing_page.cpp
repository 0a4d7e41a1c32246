/*
 * Builds the timing report as one HTML page in a string, with its style and SVG pictures inline.
 * timingPage() goes through a finished ReportModel from top to bottom, from the header, stuck
 * lines and parameter table to the histograms, the analog section and the pictures of single
 * findings. Each such picture goes through figureElement(), which has waveform() draw it; both ask
 * window() for the stretch of time shown, so the caption and the drawing agree. The counts come
 * from the model, while the figures are a limited selection, so several sections also say how many
 * findings are not drawn.
 */
#include "timing/timing_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bus/words.h"
#include "capture/time_text.h"
#include "page/html.h"
#include "timing/analog_page.h"
#include "timing/page_parts.h"

namespace i2cdec::timing {
namespace {

using page::escaped;

// One decimal is a tenth of a pixel, enough for a drawing 960 wide, and keeps the many coordinates
// of a waveform short.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The class names are a contract with timingPage(), which writes them into the elements:
// "violated" on table rows, "not-judged" on the greyed figures and "note" on the notes.
constexpr char Style[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "h1{font-size:1.3em}h2{font-size:1.1em;margin-top:1.5em}"
    "table.parameters{border-collapse:collapse}"
    "table.parameters td,table.parameters th{padding:.15em .7em;"
    "border-bottom:1px solid #ddd;text-align:right}"
    "table.parameters td:first-child,table.parameters th:first-child{"
    "text-align:left}"
    "tr.violated{background:#f8d0d0;font-weight:bold}"
    "figure.not-judged{opacity:.55;filter:grayscale(1)}"
    "p.note{color:#864}"
    "figure{margin:.8em 0;display:inline-block;vertical-align:top}"
    "figcaption{font-size:.9em;color:#444}"
    "svg text{font-family:sans-serif}";

// A histogram of one parameter with its limit drawn on it.
std::string histogram(const Findings& findings, Parameter parameter,
                      Mode mode) {
  // The limits are those of the mode the report was checked as, so the same measured values get
  // other limit lines in another mode. The result may be empty, and timingPage() then leaves the
  // histogram out.
  const Limits limits = limitsOf(parameter, mode);
  return histogramSvg(findings.histograms[static_cast<std::size_t>(parameter)],
                      {static_cast<std::int64_t>(limits.min),
                       static_cast<std::int64_t>(limits.max)},
                      limitText(parameter, mode),
                      std::string(parameterName(parameter)));
}

// The stretch of time a figure shows: the interval and a few clock
// periods either side (or three times the interval where there is no
// clock), as far as the kept changes reach.
std::pair<std::uint64_t, std::uint64_t> window(const Findings& findings,
                                               const Figure& figure) {
  // A median of 0 means that no clock period was measured. With a median of 1000 ticks the margin
  // is 3000 on either side; the floor of 4 ticks keeps some room around an interval of zero ticks.
  const std::uint64_t median = findings.periods.median();
  const std::uint64_t margin =
      std::max<std::uint64_t>(median != 0 ? 3 * median : 3 * figure.ticks, 4);
  const std::uint64_t start = figure.startTick;
  const std::uint64_t end = figure.startTick + figure.ticks;
  // The ticks are unsigned, so a start nearer to 0 than the margin is clamped instead of wrapping
  // round to a huge number.
  std::uint64_t t0 = start > margin ? start - margin : 0;
  std::uint64_t t1 = end + margin;
  // The window shrinks to the kept changes but never cuts into the interval. With an interval from
  // 5000 to 5400, a margin of 3000 and changes from 3100 to 7000, the window 2000 to 8400 becomes
  // 3100 to 7000.
  if (!figure.changes.empty()) {
    t0 = std::max(t0, std::min(figure.changes.front().tick, start));
    t1 = std::min(t1, std::max(figure.changes.back().tick, end));
  }
  // waveform() divides by the window's length, so it must be at least one tick.
  if (t1 <= t0) t1 = t0 + 1;
  return {t0, t1};
}

// SCL and SDA around a finding, the interval marked, the events above.
std::string waveform(const Findings& findings, const Figure& figure,
                     const std::string& label) {
  const capture::Clock& clock = findings.clock;
  const auto span = window(findings, figure);
  const std::uint64_t t0 = span.first, t1 = span.second;
  constexpr double Width = 960, Left = 40, Right = 10;
  // Maps t0 to 40 and t1 to 950, leaving the left edge to the names of the lines. The difference
  // is unsigned, so t must not lie before t0; the loops below skip such changes and events first.
  const auto x = [&](std::uint64_t t) {
    return Left + static_cast<double>(t - t0) * (Width - Left - Right) /
                      static_cast<double>(t1 - t0);
  };
  std::string svg =
      "<svg width=\"960\" height=\"175\" "
      "role=\"img\" aria-label=\"" +
      escaped(label) + "\">";
  // The interval.
  const double a = x(figure.startTick), b = x(figure.startTick + figure.ticks);
  // An interval of zero or few ticks would be too thin to see, so the band is at least 1.5 wide.
  svg += "<rect x=\"" + number(a) + "\" y=\"26\" width=\"" +
         number(std::max(b - a, 1.5)) +
         "\" height=\"112\" fill=\"#ffe28a\" opacity=\"0.7\"/>";
  // The label starts at 660 at the latest, which leaves it 300 units before the right edge when
  // the interval lies far to the right.
  svg += "<text x=\"" + number(std::min(a, Width - 300)) +
         "\" y=\"152\" font-size=\"11\" fill=\"#a00\">" + escaped(label) +
         "</text>";
  // The lines.
  const struct {
    const char* name;
    capture::Word bit;
    // SVG's y grows downwards, so the high level has the smaller number. Both lines stay inside
    // the interval's band, which runs from y 26 to 138.
    double high, low;
  } lines[] = {{"SCL", capture::SclBit, 34, 62},
               {"SDA", capture::SdaBit, 84, 112}};
  for (const auto& line : lines) {
    svg += "<text x=\"4\" y=\"" + number((line.high + line.low) / 2 + 4) +
           "\" font-size=\"11\">" + line.name + "</text>";
    std::string points;
    // The levels at the window's start: the last change at or before it.
    bool level = !figure.changes.empty() &&
                 (figure.changes.front().levels & line.bit) != 0;
    // The changes are in time order, so the last one at or before t0 wins. Where they all come
    // later, the first one's levels stand in.
    for (const auto& change : figure.changes)
      if (change.tick <= t0) level = (change.levels & line.bit) != 0;
    double y = level ? line.high : line.low;
    points += number(x(t0)) + "," + number(y);
    for (const auto& change : figure.changes) {
      // A change at t0 is already in the starting level, and one past t1 would be drawn outside
      // the picture.
      if (change.tick <= t0 || change.tick > t1) continue;
      const bool next = (change.levels & line.bit) != 0;
      // One change carries the levels of both lines, so it may be the other line that moved.
      if (next == level) continue;
      // Two points at the same x, first at the old level and then at the new one, make the edge
      // vertical; a single point would draw a slope from the previous edge.
      points += " " + number(x(change.tick)) + "," + number(y);
      level = next;
      y = level ? line.high : line.low;
      points += " " + number(x(change.tick)) + "," + number(y);
    }
    // Carries the last level on to the window's end, so a line without any edge is still drawn
    // across the whole width.
    points += " " + number(x(t1)) + "," + number(y);
    svg += "<polyline points=\"" + points +
           "\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\"/>";
  }
  // The decoder's events above the lines.
  for (const auto& event : figure.events) {
    if (event.tick < t0 || event.tick > t1) continue;
    // An address without its word: "A0 WR".
    std::string text(bus::words::LineText(event.event).view());
    if (event.event.kind == bus::EventKind::Address)
      text.erase(0, bus::words::AddressHex);
    // The line number sits in a title element, which browsers show when the pointer rests on the
    // text, so the crowded row above the lines stays short.
    svg += "<text x=\"" + number(x(event.tick)) +
           "\" y=\"18\" font-size=\"10\" fill=\"#246\"><title>line " +
           std::to_string(event.event.line) + "</title>" + escaped(text) +
           "</text>";
  }
  // The time axis, from the window's start.
  for (int k = 0; k <= 4; ++k) {
    // Multiplied before dividing, to lose less to rounding: a window of 10 ticks gets marks at 0,
    // 2, 5, 7 and 10, where dividing first would end at 8. Each label is made from the rounded
    // tick, so it fits the place of its mark.
    const std::uint64_t t = t0 + (t1 - t0) * static_cast<std::uint64_t>(k) / 4;
    // The text of the last mark, at x 950, is moved left to 900 so that it stays inside the
    // picture.
    svg += "<line x1=\"" + number(x(t)) + "\" y1=\"140\" x2=\"" + number(x(t)) +
           "\" y2=\"144\" stroke=\"#888\"/><text x=\"" +
           number(std::min(x(t), Width - 60)) +
           "\" y=\"170\" font-size=\"10\">+" +
           capture::durationText(clock.picos(t - t0)) + "</text>";
  }
  return svg + "</svg>";
}

// The label appears both in the picture and in its caption. The data attributes repeat the
// parameter and the start for scripts, apart from the wording meant for readers.
std::string figureElement(const Findings& findings, const Figure& figure,
                          const std::string& parameter,
                          const std::string& label) {
  const capture::Clock& clock = findings.clock;
  // The time axis counts from the window's start, so the caption gives that start as a time in the
  // capture; adding a mark's offset to it gives the mark's own time.
  const std::uint64_t windowStart = window(findings, figure).first;
  // Its control-file line: the first event at or after its start.
  std::string line = "no event after it";
  // The same rule as lineAt() in the analyser, so a picture and a listed violation with the same
  // start name the same line. Events before the start are in the figure only as context.
  for (const Figure::Event& event : figure.events)
    if (event.tick >= figure.startTick) {
      line = "control-file line " + std::to_string(event.event.line);
      break;
    }
  return "<figure data-parameter=\"" + escaped(parameter) + "\" data-at=\"" +
         jsonSeconds(clock.at(figure.startTick)) + "\">" +
         waveform(findings, figure, label) + "<figcaption>" + escaped(label) +
         " at " + capture::secondsText(clock.at(figure.startTick), 9) + " s, " +
         line + " (the window begins at " +
         capture::secondsText(clock.at(windowStart), 9) +
         " s)</figcaption></figure>\n";
}

}  // namespace

std::string timingPage(const ReportModel& model) {
  const Findings& findings = model.findings;
  const ModeChoice& choice = model.mode;
  const ReportHeader& header = model.header;
  const capture::Clock& clock = findings.clock;
  const Mode mode = choice.mode;
  // Picks the checked mode out of the arrays kept per mode: the counts of the findings and the
  // inMode flags of the figures.
  const auto m = static_cast<std::size_t>(mode);
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Bus timing of " +
      escaped(header.capture) + "</title>\n<style>" + Style +
      "</style>\n</head>\n<body>\n<h1>Bus timing of " +
      escaped(header.capture) + "</h1>\n<p>" + escaped(header.format) +
      "; resolution " + capture::durationText(clock.resolutionPicos()) + "; " +
      capture::durationText(clock.picos(findings.samples)) + " long; " +
      std::to_string(findings.transfers) +
      (findings.transfers == 1 ? " transfer." : " transfers.");
  if (!header.note.empty()) out += " " + escaped(header.note) + ".";
  out += "</p>\n";
  // The notes come without a closing full stop, which is added here as it is for the header's
  // note.
  for (const std::string& note : model.notes)
    out += "<p class=\"note\">Note: " + escaped(note) + ".</p>\n";
  out += "<p>Checked as " + std::string(modeTitle(mode)) + " (" +
         std::string(modeName(mode)) + "), " + escaped(choice.reason) +
         ".</p>\n";
  if (!model.fromFile.empty()) {
    out += "<p id=\"limits-file\">Limits from --limits:";
    for (const Parameter p : model.fromFile)
      out += " " + escaped(parameterName(p));
    out += ".</p>\n";
  }
  if (findings.stuckCount != 0) {
    out +=
        "<h2 id=\"stuck\">Stuck bus: " + std::to_string(findings.stuckCount) +
        "</h2>\n<ul>\n";
    for (std::size_t i = 0; i < findings.stuck.size() && i < MaxFigures; ++i)
      out += "<li class=\"violated\">" +
             escaped(stuckText(findings, findings.stuck[i])) + "</li>\n";
    out += "</ul>\n";
    // stuckLow() counts every stuck line but keeps only the first MaxListed, and the page shows at
    // most MaxFigures of those. The remainder is therefore taken from the count and not from the
    // list's length.
    if (findings.stuckCount > std::min(findings.stuck.size(), MaxFigures))
      out += "<p>And " +
             std::to_string(findings.stuckCount -
                            std::min(findings.stuck.size(), MaxFigures)) +
             " more (the JSON lists the first " + std::to_string(MaxListed) +
             ").</p>\n";
  }

  out +=
      "<table class=\"parameters\">\n<thead><tr><th>parameter</th><th>limit"
      "</th><th>count</th><th>min</th><th>max</th><th>violations</th>"
      "<th>unresolved</th></tr></thead>\n<tbody>\n";
  // Only certain violations colour a row; values that are merely unresolved show in their own
  // column.
  for (const ParameterRow& row : model.rows)
    out += "<tr data-parameter=\"" + escaped(row.name) + "\"" +
           (row.counts.violations != 0 ? " class=\"violated\"" : "") + "><td>" +
           escaped(row.name) + "</td><td>" + escaped(row.limit) + "</td><td>" +
           std::to_string(row.count) + "</td><td>" + row.low + "</td><td>" +
           row.high + "</td><td>" + std::to_string(row.counts.violations) +
           "</td><td>" + std::to_string(row.counts.unresolved) + "</td></tr>\n";
  out += "</tbody>\n</table>\n";

  out += "<h2>Distributions</h2>\n<div>\n";
  // Remembers the end of the opening div, so that the test after the loop can tell whether any
  // histogram was added.
  const std::size_t emptyDiv = out.size();
  for (std::size_t p = 0; p < ParameterCount; ++p) {
    const auto parameter = static_cast<Parameter>(p);
    if (!shownIn(parameter, mode)) continue;
    const std::string svg = histogram(findings, parameter, mode);
    if (svg.empty()) continue;
    out += "<figure class=\"histogram\" data-histogram=\"" +
           escaped(parameterName(parameter)) + "\">" + svg + "<figcaption>" +
           escaped(parameterName(parameter)) +
           (parameter == Parameter::Fscl ? " (the clock period)" : "") + ", " +
           std::to_string(findings.stats[p].count) +
           " measured</figcaption></figure>\n";
  }
  // The 6 characters taken back are the opening div and its line break, so no empty element is
  // left; changing that text means changing the 6 too.
  if (out.size() == emptyDiv)
    out.replace(emptyDiv - 6, 6, "<p>Nothing measured.</p>\n");
  else
    out += "</div>\n";

  out += analogSection(model);

  const std::uint64_t total = model.violationCount;
  out += "<h2>Violations: " + std::to_string(total) + "</h2>\n";
  // Pointers into findings.figures, which stays unchanged while the page is built. measure()
  // shares one figure between all modes that a value violates, so inMode decides whether it
  // belongs on this page.
  std::vector<const Figure*> shown;
  for (const Figure& figure : findings.figures)
    if (figure.shown && figure.kind == Figure::Kind::Violation &&
        figure.inMode[m])
      shown.push_back(&figure);
  // Sorted by start, since figures are stored in the order they were opened, and an interval that
  // starts earlier may end, and so be judged, later.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const Figure* a, const Figure* b) {
                     return a->startTick < b->startTick;
                   });
  // Those in a stretched low are not judged: shown apart, in grey.
  const std::uint64_t medianLow = findings.lows.median();
  // measure() opens figures before the final median is known, so the split is made here, with the
  // same test as in judgeByLows(). With a median low of 1000 ticks, a figure whose low lasted 1600
  // goes apart. A lowTicks of 0 marks a value that doesn't depend on its low.
  const auto notJudged = [&](const Figure* figure) {
    return figure->lowTicks != 0 && stretchedLow(figure->lowTicks, medianLow);
  };
  std::string apart;
  std::size_t judged = 0;
  for (const Figure* figure : shown) {
    const std::string name(parameterName(figure->parameter));
    // fSCL is measured as a clock period and turned into a frequency for the reader: a period of
    // 2.5 us is shown as 400 kHz.
    const std::string value =
        figure->parameter == Parameter::Fscl
            ? capture::frequencyText(
                  hertz(findings, static_cast<double>(figure->ticks)))
            : capture::durationText(clock.picos(figure->ticks));
    if (notJudged(figure)) {
      std::string element = figureElement(
          findings, *figure, name,
          name + " " + value + " in a stretched low of " +
              capture::durationText(clock.picos(figure->lowTicks)) +
              ", not judged");
      // The first '>' ends the opening figure tag, so the class lands among that tag's attributes.
      element.insert(element.find('>'), " class=\"not-judged\"");
      apart += element;
      continue;
    }
    ++judged;
    out += figureElement(
        findings, *figure, name,
        name + " " + value + ", limit " + limitText(figure->parameter, mode));
  }
  // The analog violations are drawn in their own section, above.
  const std::uint64_t logic =
      total -
      (model.analog != nullptr ? analogViolationCount(*model.analog, mode) : 0);
  // With 12 violations in all, 3 of them analog, and 5 drawn here, 9 - 5 = 4 more are announced.
  // The comparison also keeps the unsigned difference from wrapping.
  if (logic > judged)
    out += "<p>And " + std::to_string(logic - judged) +
           " more violations (the JSON lists the first " +
           std::to_string(MaxListed) + ").</p>\n";
  // judgeByLows() moves unresolved values into this count along with the violations, and figures
  // are opened for violations only, so the number may be larger than that of the pictures below
  // it.
  std::uint64_t stretched = 0;
  for (const Counts& counts : findings.counts[m]) stretched += counts.stretched;
  if (stretched != 0)
    out += "<h2 id=\"not-judged\">Not judged: " + std::to_string(stretched) +
           "</h2>\n<p>Values in a low stretched past 1.5 times the median "
           "tLOW, where the limit doesn't apply.</p>\n" +
           apart;

  out += "<h2>Glitches: " +
         (glitchesResolvable(findings) ? std::to_string(findings.glitchCount)
                                       : std::string("can't be seen")) +
         "</h2>\n";
  // Without this paragraph a reader could take the absence of glitches for a good bus, when the
  // sampling is too coarse to show them. In oneSamplePulses, index 0 is SCL and 1 is SDA.
  if (!glitchesResolvable(findings))
    out += "<p id=\"resolution\">A level under " + glitchText() +
           " can't be seen at a resolution of " +
           capture::durationText(clock.resolutionPicos()) +
           ". Levels held one sample, which is what a spike shorter than a "
           "sample looks like: SCL " +
           std::to_string(findings.oneSamplePulses[0]) + ", SDA " +
           std::to_string(findings.oneSamplePulses[1]) + ".</p>\n";
  // Glitches are drawn whatever the mode, so inMode isn't asked here as it is for violations.
  for (const Figure& figure : findings.figures)
    if (figure.shown && figure.kind == Figure::Kind::Glitch)
      out +=
          figureElement(findings, figure, "glitch",
                        std::string(figure.scl ? "SCL" : "SDA") + " held " +
                            capture::durationText(clock.picos(figure.ticks)) +
                            ", under " + glitchText());

  out += "<h2 id=\"coincident\">Edges of SCL and SDA in one sample: " +
         std::to_string(findings.coincidentCount) + "</h2>\n";
  if (findings.coincidentCount != 0) {
    out += "<ul>\n";
    // The three kinds are kept apart because they mean different things to the reader: an order
    // that is lost, a hold time of zero, and a power-up that is no condition at all. Kinds with a
    // count of zero are left out.
    if (findings.coincidentRise != 0)
      out += "<li data-kind=\"scl_rise\">" +
             std::to_string(findings.coincidentRise) +
             " with SCL rising: the capture can't tell which came first, and "
             "the decoder reads a START or STOP; sample faster.</li>\n";
    if (findings.coincidentFall != 0)
      out += "<li data-kind=\"scl_fall\">" +
             std::to_string(findings.coincidentFall) +
             " with SCL falling: a hold time of zero, which the decoder reads "
             "right.</li>\n";
    if (findings.coincidentPowerUp != 0)
      out += "<li data-kind=\"power_up\">" +
             std::to_string(findings.coincidentPowerUp) +
             " with both lines rising from low before the first START: the "
             "bus powering up, no condition.</li>\n";
    out += "</ul>\n<p>The first at:";
    // A line of 0 means that no control-file event came at or after this place.
    for (const Place& place : findings.coincident)
      out += " " + capture::secondsText(clock.at(place.tick), 9) + " s (" +
             (place.line != 0 ? "line " + std::to_string(place.line)
                              : std::string("no event after")) +
             ")";
    out += ".</p>\n";
  }

  out += "<h2>Clock stretching</h2>\n";
  // Set when a figure is drawn, so the section says that there was no SCL low in a transfer
  // instead of staying empty under its heading.
  bool stretch = false;
  for (const Figure& figure : findings.figures)
    if (figure.shown && figure.kind == Figure::Kind::Stretch) {
      out +=
          figureElement(findings, figure, "stretch",
                        "the longest SCL low in a transfer, " +
                            capture::durationText(clock.picos(figure.ticks)));
      stretch = true;
    }
  if (!stretch) out += "<p>No SCL low in a transfer.</p>\n";
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace i2cdec::timing
