#include "smbus/sources.h"

#include "eeprom/control_file.h"

namespace i2cdec::smbus {

namespace {

constexpr std::uint64_t TimeoutPicos = 25'000'000'000;  // tTIMEOUT, 25 ms

BusKind kindOf(eeprom::EventKind kind) {
  switch (kind) {
    case eeprom::EventKind::Start:
      return BusKind::Start;
    case eeprom::EventKind::Stop:
      return BusKind::Stop;
    case eeprom::EventKind::Address:
      return BusKind::Address;
    case eeprom::EventKind::Ack:
    case eeprom::EventKind::DataAck:
      return BusKind::Ack;
    case eeprom::EventKind::Nack:
    case eeprom::EventKind::DataNack:
      return BusKind::Nack;
    case eeprom::EventKind::Data:
      return BusKind::Data;
  }
  return BusKind::Data;
}

void feed(const eeprom::Event& event, Session& session) {
  session.feed(kindOf(event.kind), event.value, event.line);
}

}  // namespace

bool looksLikeControlFile(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  while (!head.empty() && (head.front() == '\n' || head.front() == '\r'))
    head.remove_prefix(1);
  if (head.empty()) return true;
  const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  if (line == "START" || line == "STOP" || line == "ACK" || line == "NACK")
    return true;
  if (line.size() == 2) return eeprom::detail::hexByte(line.data()) >= 0;
  return line.substr(0, 9) == "SlaveADR ";
}

void feedControlText(std::string_view text, Session& session) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  eeprom::forEachEvent(text, [](const eeprom::Event&) {});
  eeprom::forEachEvent(
      text, [&](const eeprom::Event& event) { feed(event, session); });
  session.finish();
}

void feedControlFile(const std::string& path, Session& session) {
  const eeprom::ControlSource source(path);
  source.each([](const eeprom::Event&) {});
  source.each([&](const eeprom::Event& event) { feed(event, session); });
  session.finish();
}

// The decoder's events, each as the control file would have it.
class CaptureEvents::Listener final : public BusEventListener {
 public:
  explicit Listener(Session& session) : session_(session) {}
  void event(const BusEvent& event) override {
    line_ += static_cast<std::uint64_t>(event.lines);
    switch (event.code) {
      case StartCode:
        session_.feed(BusKind::Start, 0, line_, event.sample);
        return;
      case StopCode:
        session_.feed(BusKind::Stop, 0, line_, event.sample);
        return;
      case AckCode:
        session_.feed(event.text == "ACK" ? BusKind::Ack : BusKind::Nack, 0,
                      line_, event.sample);
        return;
      case AddressCode:  // "SlaveADR A1 RD"
        session_.feed(BusKind::Address,
                      static_cast<std::uint8_t>(
                          eeprom::detail::hexByte(event.text.data() + 9)),
                      line_, event.sample);
        return;
      case DataCode:  // "A1"
        session_.feed(BusKind::Data,
                      static_cast<std::uint8_t>(
                          eeprom::detail::hexByte(event.text.data())),
                      line_, event.sample);
        return;
      default:
        return;
    }
  }

 private:
  Session& session_;
  std::uint64_t line_ = 0;
};

CaptureEvents::CaptureEvents(Session& session, Timeline& timeline)
    : session_(session),
      listener_(std::make_unique<Listener>(session)),
      rom_(noImage_, false),
      stepper_(std::make_unique<EventStepper>(*listener_, rom_)),
      timeline_(timeline) {}

CaptureEvents::~CaptureEvents() = default;

void CaptureEvents::timeBase(const capture::TimeBase& base) {
  if (!base.known()) return;
  timeline_.emplace(base);
  timeoutTicks_ = timeline_->floorTicks(TimeoutPicos);
}

void CaptureEvents::run(capture::Word levels, std::uint64_t count) {
  const std::uint64_t tick = samples_;
  samples_ += count;
  // The decoder sees the run as the compact words do: its first sample and,
  // for a longer run, one more.
  if (!started_ || levels != levels_) {
    started_ = true;
    levels_ = levels;
    stepper_->step(levels);
    if (count > 1) stepper_->step(levels);
    const bool low = (levels & capture::SclBit) == 0;
    if (low && !low_) {
      lowSince_ = tick;
      timedOut_ = false;
    }
    low_ = low;
  }
  if (low_ && !timedOut_ && timeoutTicks_ != 0 &&
      samples_ - lowSince_ > timeoutTicks_) {
    timedOut_ = true;
    session_.timedOut();
  }
}

void CaptureEvents::finish() { session_.finish(); }

}  // namespace i2cdec::smbus
