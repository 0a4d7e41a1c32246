/*
 * Makes a whole report folder from one capture and prints a summary of it. The capture is read
 * once for the word file and the control file and a second time for the timing; traffic, EEPROM
 * and SMBus results are then derived from the finished control file. The steps fill one shared
 * IndexFacts, from which both index.html and the console summary are written. The order matters:
 * the control file must be closed before it is read back, and the index is written after the other
 * files, just before the commit.
 */
#include "report/make_report.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bus/control_file.h"
#include "bus/survey.h"
#include "capture/capture.h"
#include "capture/capture_error.h"
#include "capture/tee.h"
#include "capture/word_writer.h"
#include "cli/run.h"
#include "eeprom/image_files.h"
#include "eeprom/map_page.h"
#include "eeprom/rebuild.h"
#include "eeprom/report.h"
#include "host/host.h"
#include "report/index_page.h"
#include "report/road.h"
#include "report/traffic.h"
#include "smbus/sources.h"
#include "smbus/writers.h"
#include "timing/measure.h"
#include "timing/timing_page.h"
#include "timing/timing_report.h"

namespace i2cdec::report {

namespace {

// index_page.cpp has its own copy for the page, so a change of wording belongs in both.
std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The EEPROM's files, where the traffic reaches one; its verdict for the
// page and the summary either way.
bool writeEeprom(OutputFolder& folder, const bus::ControlSource& source,
                 const bus::Survey& survey, IndexFacts& facts) {
  // One counted addressing at any of the eight addresses is enough to go on to the rebuild.
  bool reached = false;
  for (int a = 0x50; a <= 0x57; ++a)
    reached = reached || survey.addressings[static_cast<std::size_t>(a)] != 0;
  if (!reached) {
    // Each verdict here ends in a period: the page may add a sentence after it, and makeReport()
    // inserts the hint just before that last character.
    facts.eeprom =
        "No serial EEPROM: no device at 0x50-0x57 acknowledged its address.";
    return false;
  }
  const std::string control = "I2C_ctl.txt";
  // Optional because the value is built inside the try block but used after it.
  std::optional<eeprom::Rebuilt> rebuilt;
  try {
    rebuilt.emplace(eeprom::rebuild(source, {}, control));
  } catch (const eeprom::PlanError& error) {
    // A plan that can't be made costs the report its EEPROM files only; the function returns and
    // the other parts go on. Other exceptions pass through to the caller.
    facts.eeprom = std::string("Not modelled: ") + error.what() + ".";
    facts.eepromHint = "(i2cdec-eeprom on I2C_ctl.txt takes the options)";
    return false;
  }
  const eeprom::EepromModel& model = rebuilt->model;
  const eeprom::Plan& plan = rebuilt->plan;
  // Tested before the first write, so a false return leaves no EEPROM file in the folder.
  if (plan.noEeprom) {
    facts.eeprom = "No EEPROM files: " + eeprom::leftOutText(plan) + ".";
    facts.eepromHint =
        "(i2cdec-eeprom --chip on I2C_ctl.txt models it all the same)";
    return false;
  }
  // Bytes the traffic never revealed are filled with 0xff here, whereas the Intel HEX file is
  // given the same known() map and no fill value.
  folder.write("eeprom.bin",
               eeprom::binaryImage(model.bytes(), model.known(), 0xff));
  folder.write("eeprom.hex", eeprom::intelHex(model.bytes(), model.known()));
  folder.write("eeprom.html",
               withLinkBack(eeprom::mapPage(
                   eeprom::mapPageOf(model, plan, control), model)));
  facts.eepromFindings = findingsByKind(model);
  const eeprom::Geometry& g = plan.geometry;
  // The number of findings adds those the model did not list to those it did: 100 listed and 20
  // unlisted read "120 findings". A guessed size is marked "at least".
  facts.eeprom =
      "Device " + eeprom::hexText(g.device, 2) + ", " + plan.chipText + ", " +
      (plan.sizeGuessed ? "at least " : "") + std::to_string(g.size) +
      " bytes: " + eeprom::countsText(model) + "; " +
      plural(model.findings().size() + eeprom::unlistedFindings(model),
             "finding", "findings") +
      "." +
      (plan.leftOut.empty()
           ? std::string()
           : " Left out, as no EEPROM: " + eeprom::leftOutText(plan) + ".");
  // Set after the three files are written, since the page links to eeprom.html on the strength of
  // it.
  facts.haveEeprom = true;
  return true;
}

// The timing's files, where the capture has times; its verdict for the page
// and the summary either way.
bool writeTiming(OutputFolder& folder, const ReportOptions& options,
                 IndexFacts& facts) {
  // Opens the capture anew, because makeReport() has already read its own Capture object.
  capture::Capture times(options.capture.capture);
  // Created before it is known whether the capture has times, as measure() writes the events while
  // it runs; the path without a model has to discard it again.
  std::FILE* eventsFile = folder.create("events.csv");
  FileSink eventsSink(eventsFile);
  // The times as they were taken: --sda-first is for the word file only.
  timing::MeasureOptions timed{options.capture, options.mode, &eventsSink, true,
                               false};
  // Changes the copy held in `timed`; the caller's options keep their setting.
  timed.capture.sdaFirst = false;
  const timing::Measurement m = timing::measure(times, timed);
  if (!m.model) {
    folder.discard("events.csv");
    facts.timingMode =
        "not measured: the capture names no sample rate, so it has no times";
    facts.timingHint = "(give --samplerate HZ)";
    // The field starts out true, so this path has to clear it for the page to show the reason
    // instead of a verdict.
    facts.timed = false;
    return false;
  }
  // An incomplete events file ends the run by exception, before makeReport() reaches the commit.
  if (!m.eventsWritten) throw std::runtime_error("can't write events.csv");
  folder.close(eventsFile);
  if (!m.rateNote.empty())
    std::fprintf(stderr, "i2cdec-report: note: %s\n", m.rateNote.c_str());
  const timing::ReportModel& model = *m.model;
  folder.write("timing.json", timing::jsonReport(model));
  folder.write("timing.html", withLinkBack(timing::timingPage(model)));
  facts.timingMode = std::string(timing::modeTitle(model.mode.mode)) + ", " +
                     model.mode.reason;
  facts.timingHint = model.mode.option();
  facts.violations = model.violationCount;
  // Uses the default limit, so at most three parameters reach the page.
  facts.mostViolated = mostViolated(model);
  return true;
}

// The SMBus transactions of the control file, as i2cdec-smbus writes them
// in text and JSON; their count for the page.
void writeSmbus(OutputFolder& folder, const std::string& control,
                smbus::Layer layer, IndexFacts& facts) {
  // Both outputs are collected in memory and written to the folder in one piece each after the
  // feed.
  StringSink text, json;
  const smbus::Timeline none;
  smbus::TextWriter textWriter(text, none);
  smbus::JsonWriter jsonWriter(json, none);
  smbus::Settings settings;
  settings.layer = layer;
  // The session gets both writers, so a single pass over the control file produces the text and
  // the JSON. It holds pointers to them, so they are declared first and outlive it.
  smbus::Session session(settings, {&textWriter, &jsonWriter});
  smbus::feedControlFile(control, session);
  folder.write("smbus.txt", text.text);
  folder.write("smbus.json", json.text);
  // The totals run over all devices: two devices with 3 and 4 transactions give "7 transactions on
  // 2 devices".
  std::uint64_t transactions = 0, pecWrong = 0, checked = 0;
  for (const auto& [address, device] : session.summary()) {
    transactions += device.transactions;
    pecWrong += device.pecWrong;
    checked += device.checked;
  }
  facts.smbus = plural(transactions, "transaction", "transactions") + " on " +
                plural(session.summary().size(), "device", "devices") + ", " +
                plural(pecWrong, "PEC", "PECs") + " wrong, " +
                plural(checked, "transaction", "transactions") +
                " with a check.";
}

}  // namespace

int makeReport(const ReportOptions& options) {
  const std::string& path = options.capture.capture;
  // Constructed ahead of the output folder, so an exception from it comes before there is a folder
  // object.
  capture::Capture words(path);
  OutputFolder folder{host::pathOf(options.output)};
  IndexFacts facts;
  facts.capture = path;
  facts.format = words.info().format;

  // The word file and the control file, from one reading.
  std::FILE* wordFile = folder.create("tmp_hurv.bin");
  std::FILE* controlFile = folder.create("I2C_ctl.txt");
  {
    // The enclosing block ends the sinks, the writer and the line decoder before their streams are
    // closed below, so nothing they do on destruction meets a closed file.
    capture::StdioWordSink wordSink(wordFile, "tmp_hurv.bin");
    capture::WordWriter writer(wordSink, false);
    TextFileSink controlSink(controlFile);
    ControlLines lines(controlSink);
    // Hands what is read to both receivers, so the word file and the control file come from the
    // same samples.
    capture::Tee both(writer, lines);
    const std::string note = words.read(options.capture, both);
    for (const std::string& readerNote : words.notes())
      std::fprintf(stderr, "i2cdec-report: note: %s\n", readerNote.c_str());
    // With --sda-first the reader's own note is printed. Otherwise the writer's count of
    // coincident rises decides whether the user is told about them.
    if (options.capture.sdaFirst)
      std::fprintf(stderr, "i2cdec-report: %s\n", note.c_str());
    else if (writer.coincidentRises() > 0)
      std::fprintf(stderr,
                   "i2cdec-report: note: SCL rises in the same sample as SDA "
                   "changes %s (the decoder reads each as a START or STOP; "
                   "sample faster, or give --sda-first to read them as "
                   "data)\n",
                   plural(writer.coincidentRises(), "time", "times").c_str());
    // Has to be read inside the block, while the writer still exists.
    facts.samples = writer.samples();
  }
  folder.close(wordFile);
  // Closing pushes out what the stream still buffers; the control file is opened again by name
  // below and must be complete by then.
  folder.close(controlFile);

  // The times, from a second reading, with the events on their lines.
  const bool timed = writeTiming(folder, options, facts);

  // The traffic and the EEPROM, from the control file.
  const bus::ControlSource source(host::nameOf(folder.staged("I2C_ctl.txt")));
  bus::TrafficSurvey surveyor;
  TrafficLog traffic;
  // One pass feeds both the per-address counts and the traffic log.
  source.each([&](const bus::Event& event) {
    surveyor.feed(event);
    traffic.feed(event);
  });
  facts.addressings = traffic.listed();
  // Kept apart from the list, which may be shorter; the page shows the difference as "more
  // addressings".
  facts.addressingCount = traffic.addressings();
  facts.transfers = traffic.transfers();
  const bus::Survey& survey = surveyor.survey();
  facts.controlLines = source.lastLine();
  // Counting upwards yields the address order the facts promise. Addresses with a zero count are
  // skipped, so an empty list means that none acknowledged.
  for (int a = 0; a < 128; ++a)
    if (const std::uint64_t n = survey.addressings[static_cast<std::size_t>(a)])
      facts.devices.push_back({a, n});
  const bool eepromFiles = writeEeprom(folder, source, survey, facts);
  if (options.protocol)
    writeSmbus(folder, host::nameOf(folder.staged("I2C_ctl.txt")),
               *options.protocol, facts);

  // These two exist in every report. The others are added under the same conditions under which
  // they were written, so that the index links to no absent file.
  facts.files = {{"tmp_hurv.bin", "the word file that i2cdec reads"},
                 {"I2C_ctl.txt", "the control file, as i2cdec writes it"}};
  if (timed) {
    facts.files.push_back(
        {"events.csv", "each control-file line with its time"});
    facts.files.push_back({"timing.json", "the timing report for scripts"});
    facts.files.push_back({"timing.html", "the timing report as a page"});
  }
  if (eepromFiles) {
    facts.files.push_back({"eeprom.bin", "the EEPROM's image (0xFF unknown)"});
    facts.files.push_back({"eeprom.hex", "the known bytes as Intel HEX"});
    facts.files.push_back({"eeprom.html", "the EEPROM's memory map"});
  }
  if (options.protocol) {
    facts.files.push_back({"smbus.txt", "the SMBus transactions"});
    facts.files.push_back({"smbus.json", "the SMBus transactions for scripts"});
  }
  // Needs the finished facts, including the file list, so it comes after every other step.
  folder.write("index.html", indexPage(facts));
  // Comes after the last write; an exception in any earlier step leaves the function without
  // reaching it.
  folder.commit();

  std::printf("%s: %s, %s, %s\n", path.c_str(), facts.format.c_str(),
              plural(facts.samples, "sample", "samples").c_str(),
              plural(facts.transfers, "transfer", "transfers").c_str());
  std::printf("devices:");
  if (facts.devices.empty()) std::printf(" none acknowledged");
  for (const auto& [device, count] : facts.devices)
    std::printf(" %s (%s)", eeprom::hexText(device, 2).c_str(),
                plural(count, "addressing", "addressings").c_str());
  std::printf("\ntiming: %s %s", facts.timingMode.c_str(),
              facts.timingHint.c_str());
  // Without times there is no verdict to add, as the mode text already says why.
  if (timed)
    std::printf(
        ": %s",
        facts.violations == 0
            ? "no violation"
            : plural(facts.violations, "violation", "violations").c_str());
  // Works on a copy, so the verdict in the facts stays as the page got it.
  std::string eepromLine = facts.eeprom;
  // Turns "Not modelled: reason." into "Not modelled: reason (hint).". The test for an empty line
  // keeps size() - 1 from wrapping around.
  if (!facts.eepromHint.empty() && !eepromLine.empty())  // before its period
    eepromLine.insert(eepromLine.size() - 1, " " + facts.eepromHint);
  std::printf("\nEEPROM: %s\n", eepromLine.c_str());
  if (!facts.smbus.empty()) std::printf("SMBus: %s\n", facts.smbus.c_str());
  std::printf("written to %s (open index.html)\n", options.output.c_str());
  // The one normal way out; failures in the steps above leave as exceptions.
  return cli::Done;
}

}  // namespace i2cdec::report
