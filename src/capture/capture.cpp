/*
 * Takes the capture options from text, opens a capture and streams its SCL and SDA samples to a
 * RunConsumer. read() puts the stages together from the back: samples pass the pulse filter, then
 * the step that moves SDA's changes, then reach the caller's consumer, and stages not asked for
 * are left out. With an analog line, readAnalog goes through the capture more than once, for the
 * levels, for the lag behind a logic twin and at last for the samples. The option takers return
 * their trouble as a message, while reading throws CaptureError; notes_ gathers remarks on the
 * way.
 */
#include "capture/capture.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "capture/analog_skew.h"
#include "capture/capture_error.h"
#include "capture/formats/saleae_binary.h"
#include "capture/progress.h"
#include "capture/pulse_filter.h"
#include "capture/sda_first.h"
#include "capture/sys.h"
#include "capture/time_units.h"
#include "host/host.h"

namespace i2cdec::capture {

namespace {

// What is wrong with `text` as a time with its unit, for its message.
std::string durationProblem(std::string_view text) {
  // Called once parseDuration has failed. The order of the checks matters, since each message
  // counts on the earlier ones not applying; the last is what remains.
  if (!text.empty() && text.front() == '-')
    return "is negative: give a time above 0";
  const auto [number, unit] = splitNumberAndUnit(text);
  if (!number.empty() && unit.empty())
    return "needs a unit: s, ms, us, ns or ps (50ns, 0.5us)";
  // In 1e9ns the number is taken to stop at the e, leaving e9ns as the unit. This has to come
  // before the unit is looked up, which would fail with a vaguer message.
  if (!number.empty() && !unit.empty() && (unit[0] == 'e' || unit[0] == 'E') &&
      unit.size() > 1 &&
      (unit[1] == '-' || unit[1] == '+' || (unit[1] >= '0' && unit[1] <= '9')))
    return "has an exponent: write the number out or take a larger unit "
           "(1e9ns is 1s)";
  if (number.empty() || timeUnitNamed(unit) == nullptr)
    return "is not a time with its unit (50ns, 0.5us, 2ms)";
  if (number.find_first_not_of("0.") == std::string_view::npos)
    return "is zero: give a time above 0";
  return "is finer than a picosecond, or longer than any capture";
}

}  // namespace

std::optional<double> parseVolts(std::string_view text) {
  double scale = 1;
  // mV has to be tried first, as it ends in V too: 990mV gives 990 * 0.001 = 0.99.
  if (text.ends_with("mV")) {
    scale = 1e-3;
    text.remove_suffix(2);
  } else if (text.ends_with("V")) {
    text.remove_suffix(1);
  }
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so 2.3x is refused, and so is a leading space or plus sign,
  // which from_chars doesn't take.
  if (text.empty() || error != std::errc() ||
      end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
    return std::nullopt;
  return value * scale;
}

// Works in whole picoseconds. For 0.5us, whole gives 0 and the 5 is worth 1000000 / 10 = 100000
// ps, so the result is 500000. Characters are turned into digits unchecked, which counts on
// splitNumberAndUnit to put only digits and points in the number.
std::optional<std::uint64_t> parseDuration(std::string_view text) {
  const auto [number, unit] = splitNumberAndUnit(text);
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos
                                        ? std::string_view()
                                        : number.substr(point + 1);
  // .5us and 5.us both pass, but a lone point has no digits at all.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (fraction.find('.') != std::string_view::npos) return std::nullopt;
  for (const TimeUnit& u : TimeUnits) {
    if (unit != u.name) continue;
    // whole * picos + fraction * picos, exact to the picosecond.
    std::uint64_t value = 0;
    for (const char c : whole) {
      // Leaves room for the next step, value * 10 plus a digit of up to 9, to fit in 64 bits.
      if (value > (~std::uint64_t{0} - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > ~std::uint64_t{0} / u.picos) return std::nullopt;
    value *= u.picos;
    std::uint64_t scale = u.picos;
    for (const char c : fraction) {
      scale /= 10;
      // Past the last place the unit can hold, only zeros may follow: 1.0ps passes and 1.5ps
      // doesn't.
      if (scale == 0) {
        if (c != '0') return std::nullopt;  // finer than a picosecond
        continue;
      }
      value += static_cast<std::uint64_t>(c - '0') * scale;
    }
    if (value == 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// Returns an empty string when the value is taken, else the message to show. A name that matches
// none of the tests is handled as --min-pulse, so the caller must pass only names known here.
std::string takeCaptureOption(std::string_view name, const std::string& value,
                              CaptureOptions& options) {
  if (name == "--scl" || name == "--sda") {
    if (value.empty()) return std::string(name) + " needs a channel";
    (name == "--scl" ? options.scl : options.sda) = value;
    return "";
  }
  if (name == "--time-unit") {
    options.timeUnitPicos = 0;
    if (const TimeUnit* unit = timeUnitNamed(value))
      options.timeUnitPicos = unit->picos;
    if (options.timeUnitPicos == 0)
      return "--time-unit '" + value + "' is not s, ms, us, ns or ps";
    return "";
  }
  if (name == "--threshold-low" || name == "--threshold-high") {
    const auto v = parseVolts(value);
    if (!v)
      return std::string(name) + " '" + value +
             "' is not a voltage above 0 (0.99, 2.31V, 990mV)";
    (name == "--threshold-low" ? options.thresholds.low
                               : options.thresholds.high) = *v;
    // Checked after either option, so their order on the command line doesn't matter.
    if (options.thresholds.low && options.thresholds.high &&
        *options.thresholds.low >= *options.thresholds.high)
      return "--threshold-low must be under --threshold-high";
    return "";
  }
  if (name == "--analog-delay") {
    // "auto": the lag measured against the analog line's logic twin.
    options.analogDelayAuto = value == "auto";
    if (options.analogDelayAuto) return "";
    const auto picos = parseDuration(value);
    if (!picos)
      return "--analog-delay '" + value + "' " + durationProblem(value);
    options.analogDelayPicos = *picos;
    return "";
  }
  if (name == "--samplerate") {
    const auto rate = parseSampleRate(value);
    if (!rate || *rate == 0)
      return "--samplerate '" + value + "' is not a rate in whole Hz";
    if (*rate > MaxSampleRate)
      return "--samplerate '" + value + "' is above " +
             formatSampleRate(MaxSampleRate) + ", faster than any analyser";
    options.sampleRate = *rate;
    return "";
  }
  // --min-pulse
  const auto picos = parseDuration(value);
  if (!picos) return "--min-pulse '" + value + "' " + durationProblem(value);
  options.minPulsePicos = *picos;
  return "";
}

std::string takeCaptureOperand(const std::vector<std::string>& operands,
                               std::string_view program,
                               CaptureOptions& options) {
  if (operands.size() != 1)
    return operands.empty() ? "no CAPTURE given"
                            : "more than one CAPTURE given";
  options.capture = operands[0];
  options.program = std::string(program);
  return "";
}

Capture::Capture(const std::string& path) {
  // A Saleae binary export is a directory of files, one per channel; all
  // else is one input.
  std::error_code notADirectory;
  // With an error code to fill, is_directory gives false for a path it can't examine instead of
  // throwing, and the choice goes on to the next test.
  if (std::filesystem::is_directory(host::pathOf(path), notADirectory) ||
      isSaleaeBinary(path)) {
    reader_ = openSaleaeExport(path);
    // This reader was opened from the path, not from input_, but read() and readAnalog() use
    // input_ without a null check, so it gets an empty one.
    input_ = std::make_unique<MemoryInput>(std::string_view());
  } else {
    input_ = openInput(path);
    reader_ = openReader(*input_);
  }
  notes_ = reader_->info().notes;
}

// The reader is built on *input_, so input_ must stay declared before reader_ in the class:
// members are initialised in that order, not in the order of this list.
Capture::Capture(std::unique_ptr<Input> input)
    : input_(std::move(input)), reader_(openReader(*input_)) {
  notes_ = reader_->info().notes;
}

// Measures, in a pass of its own, how many samples the analog line trails its twin, and adds a
// note that readAnalog may extend. Nothing comes back where both lines are analog, no twin exists
// or no changes could be paired.
std::optional<std::uint64_t> Capture::analogLag(
    const CaptureOptions& options, const std::array<LineChoice, 2>& choices,
    const std::array<bool, 2>& analog,
    const std::array<std::optional<AnalogLevels>, 2>& levels,
    const Sampling& sampling) {
  if (analog[0] == analog[1]) return std::nullopt;
  const std::size_t a = analog[0] ? 0 : 1;
  const CaptureInfo& info = reader_->info();
  const auto twin = logicTwin(info, choices[a].channel);
  if (!twin) return std::nullopt;
  SkewMeter meter(*levels[a]);
  Progress quiet(0, false, options.program);
  reader_->readValues(choices[a], *twin, sampling, meter, quiet);
  const auto lag = meter.lag();
  if (!lag) return std::nullopt;
  // The capture's own rate comes before the one given. A lag of 5 samples at 10 MHz is noted as 5
  // * 1e9 / 1e7 = 500 ns.
  const std::uint64_t rate =
      info.sampleRate != 0 ? info.sampleRate : sampling.rate;
  std::string note =
      "'" + info.channels[static_cast<std::size_t>(choices[a].channel)].name +
      "' changes " + std::to_string(*lag) + " sample" + (*lag == 1 ? "" : "s");
  if (rate != 0) {
    char time[32];
    std::snprintf(time, sizeof time, " (%.4g ns)",
                  static_cast<double>(*lag) * 1e9 / static_cast<double>(rate));
    note += time;
  }
  note += " after its logic twin '" +
          info.channels[static_cast<std::size_t>(twin->channel)].name + "'";
  notes_.push_back(note);
  // The cast loses no sign: SkewMeter counts from a twin's change to the same or a later sample.
  return static_cast<std::uint64_t>(*lag);
}

// Levels have to come first, because both the lag and the front need the thresholds. Only the last
// pass reaches `target`. Each pass starts over from the beginning, which is why the input must be
// seekable.
std::string Capture::readAnalog(const CaptureOptions& options, LineChoice scl,
                                LineChoice sda, const Sampling& sampling,
                                RunConsumer& target, Progress& progress,
                                AnalogObserver* observer) {
  const CaptureInfo& info = reader_->info();
  if (!input_->seekable()) throw CaptureError(std::string(AnalogFromPipe));
  const std::array<LineChoice, 2> choices{scl, sda};
  std::array<bool, 2> analog{};
  std::array<std::string, 2> names;
  for (std::size_t l = 0; l < 2; ++l) {
    const Channel& channel =
        info.channels[static_cast<std::size_t>(choices[l].channel)];
    analog[l] = channel.analog;
    names[l] = channel.name;
  }
  // --analog-delay in samples, checked before anything is read.
  std::uint64_t delaySamples = 0;
  const bool delayed = options.analogDelayPicos != 0 || options.analogDelayAuto;
  if (delayed && analog[0] == analog[1])
    throw CaptureError(
        "--analog-delay moves an analog line against a logic one, and "
        "both lines are analog");
  if (options.analogDelayPicos != 0) {
    const std::uint64_t rate =
        info.sampleRate != 0 ? info.sampleRate : sampling.rate;
    if (rate == 0)
      throw CaptureError(
          "--analog-delay needs the capture's sample rate: "
          "give --samplerate");
    // 500 ns at 10 MHz is 500000 * 1e-12 * 1e7 = 5 samples. Less than half a sample rounds to 0,
    // and then no delay is put in.
    delaySamples = static_cast<std::uint64_t>(
        std::llround(static_cast<double>(options.analogDelayPicos) * 1e-12 *
                     static_cast<double>(rate)));
  }
  LevelSurvey survey(analog, names);
  Progress quiet(0, false, options.program);
  reader_->readValues(scl, sda, sampling, survey, quiet);
  std::array<std::optional<AnalogLevels>, 2> levels;
  for (int l = 0; l < 2; ++l)
    if (analog[static_cast<std::size_t>(l)])
      levels[static_cast<std::size_t>(l)] =
          survey.levels(l, options.thresholds);
  // This acts only on two analog lines and analogLag only on one, so at most one of the two
  // applies.
  if (const std::string note = busSupply(levels, options.thresholds);
      !note.empty())
    notes_.push_back(note);
  if (const auto lag = analogLag(options, choices, analog, levels, sampling);
      lag) {
    // A measured lag is applied only on auto. Otherwise it is suggested, by extending the note
    // analogLag has just pushed, which is notes_.back().
    if (options.analogDelayAuto)
      delaySamples = *lag;
    else if (*lag > 0 && options.analogDelayPicos == 0)
      notes_.back() += ": give --analog-delay auto to line it up";
  } else if (options.analogDelayAuto) {
    throw CaptureError(
        "--analog-delay auto measures the analog line's lag against its "
        "logic twin, and the capture holds none: give the delay as a time "
        "(500ns)");
  }
  AnalogFront front(target, levels, observer);
  if (observer != nullptr) observer->begin(levels, front);
  ValueConsumer* into = &front;
  std::optional<AnalogDelay> delay;
  // `delay` is declared outside the condition because `into` points into it until the pass below
  // is done.
  if (delaySamples != 0) into = &delay.emplace(front, analog, delaySamples);
  std::string note = reader_->readValues(scl, sda, sampling, *into, progress);
  // Ends the front while its target is still open: read() finishes `target` only after this
  // returns.
  front.finish();
  if (analog[0] != analog[1] && delaySamples == 0 && front.nearEdges() != 0)
    notes_.push_back(
        std::to_string(front.nearEdges()) + " START" +
        (front.nearEdges() == 1 ? "" : "s") +
        " or STOPs come within 2 samples of an SCL edge, where an analog "
        "input that lags the logic ones puts the logic line's changes: "
        "--analog-delay TIME (auto where the capture holds the analog line's "
        "logic twin) lines them up");
  return note;
}

std::string Capture::read(const CaptureOptions& options, RunConsumer& consumer,
                          bool unitSamples, AnalogObserver* observer) {
  const CaptureInfo& info = reader_->info();
  const LineChoice scl = findChannel(info, options.scl.value_or("SCL"), "SCL");
  const LineChoice sda = findChannel(info, options.sda.value_or("SDA"), "SDA");
  // Two lines may share a channel as long as they are different bits of it.
  if (scl.channel == sda.channel && scl.bitOffset == sda.bitOffset)
    throw CaptureError(
        "--scl and --sda name the same line, '" +
        info.channels[static_cast<std::size_t>(scl.channel)].name +
        "': give each its own");
  Sampling sampling;
  sampling.rate = options.sampleRate;
  sampling.timeUnitPicos = options.timeUnitPicos;
  sampling.unitSamples = unitSamples;
  sampling.minPulsePicos = options.minPulsePicos;
  std::array<std::uint64_t, 2> removed{};
  // Points at a local array, valid only during this call. Counts the reader leaves there are kept,
  // and the filter's are added on top.
  sampling.removed = &removed;
  // Sampled captures are filtered here, time stamps in their sampler.
  // Then SDA's changes at a clock rise moved ahead of it, where asked.
  std::optional<SdaFirstConsumer> sdaFirst;
  // `target` is the head of the chain, and each stage added writes to the one before it. The order
  // matters: the pulse filter goes on last and so sees the samples first, and --sda-first works on
  // what it lets through.
  RunConsumer* target = &consumer;
  if (options.sdaFirst) target = &sdaFirst.emplace(consumer);
  // Volts become samples at the analog front, never in a time sampler.
  const bool analog =
      info.channels[static_cast<std::size_t>(scl.channel)].analog ||
      info.channels[static_cast<std::size_t>(sda.channel)].analog;
  std::optional<PulseFilterConsumer> filter;
  if (options.minPulsePicos != 0 && (analog || !reader_->timeStamped()))
    target = &filter.emplace(*target, options.minPulsePicos);
  Progress progress(input_->size(),
                    input_->seekable() && sys::stderrIsTerminal() &&
                        input_->size() >= ProgressThreshold,
                    options.program);
  std::size_t unread = 0;
  for (std::size_t c = 0; c < info.channels.size(); ++c)
    if (info.channels[c].analog && static_cast<int>(c) != scl.channel &&
        static_cast<int>(c) != sda.channel)
      ++unread;
  if (info.readsAnalog && unread != 0)
    notes_.push_back(std::to_string(unread) + " analog channel" +
                     (unread == 1 ? "" : "s") + " ignored");
  std::string note =
      analog
          ? readAnalog(options, scl, sda, sampling, *target, progress, observer)
          : reader_->readSamples(scl, sda, sampling, *target, progress);
  // Finishing the head comes before the counts below are read, so that they cover the capture to
  // its end.
  target->finish();
  if (filter)
    for (std::size_t l = 0; l < 2; ++l) removed[l] += filter->removed()[l];
  if (options.minPulsePicos != 0) {
    // What the glitch filter took away, per line.
    const std::string what = "--min-pulse removed " +
                             std::to_string(removed[0]) + " change" +
                             (removed[0] == 1 ? "" : "s") + " of SCL and " +
                             std::to_string(removed[1]) + " of SDA";
    note = note.empty() ? what : note + "; " + what;
  }
  if (sdaFirst) {
    const std::uint64_t moved = sdaFirst->moved();
    const std::string what = "--sda-first moved " + std::to_string(moved) +
                             " change" + (moved == 1 ? "" : "s") +
                             " of SDA ahead of the clock rise it came with";
    // Remarks are joined with a semicolon after whatever the reader and the filter had to say.
    note = note.empty() ? what : note + "; " + what;
  }
  return note;
}

}  // namespace i2cdec::capture
