// The walk over the samples and the choice of kernel.  The rules are the
// machine's (machine.h); the acting samples come from acting_scan.h, busy
// stretches go through busy_walk.h.
#include "decode/i2c_decoder.h"

#include <algorithm>
#include <cstddef>

#include "decode/acting_scan.h"
#include "decode/busy_walk.h"
#include "decode/machine.h"

namespace i2cdec {
namespace {

#if defined(I2CDEC_HAVE_AVX2)
// pext and pdep run in hardware, a few cycles each, on Intel since Haswell
// and on AMD since Zen 3; earlier AMD designs run them in microcode, many
// times slower, and keep to the Avx2 walk.
bool fastBitGather() {
  if (!I2cDecoder::supports(ScanKernel::Avx2) ||
      !__builtin_cpu_supports("bmi2")) {
    return false;
  }
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool amdDesign = (ebx == 0x68747541u && edx == 0x69746e65u &&
                          ecx == 0x444d4163u) ||  // "AuthenticAMD"
                         (ebx == 0x6f677948u && edx == 0x6e65476eu &&
                          ecx == 0x656e6975u);  // "HygonGenuine"
  if (!amdDesign) return true;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  unsigned family = eax >> 8 & 0xfu;
  if (family == 0xfu) family += eax >> 20 & 0xffu;
  return family >= 0x19u;
}

// Whole 32-sample blocks from `i` on, leaving `i` at the first sample not
// yet looked at.  Best switches walks by how busy the last stretch was.
bool walkBlocks32(std::span<const SampleWord> samples, std::size_t& i,
                  Machine& machine, ScanKernel kernel) {
  const std::size_t blocksEnd =
      samples.size() > i ? i + (samples.size() - i) / 32 * 32 : i;
  bool busy = kernel == ScanKernel::Bmi2;
  while (i < blocksEnd) {
    const std::size_t end = std::min(blocksEnd, i + StretchSamples);
    unsigned acted = 0;
    const bool ok = busy ? walkGathering(samples.data(), i, end, machine, acted)
                         : walkSparse(samples.data(), i, end, machine, acted);
    if (!ok) return false;
    if (kernel == ScanKernel::Best) busy = acted >= BusyStretch;
  }
  return true;
}
#endif

}  // namespace

I2cDecoder::I2cDecoder(ScanKernel kernel) : kernel_(kernel) {}

bool I2cDecoder::supports(ScanKernel kernel) {
  switch (kernel) {
    case ScanKernel::Portable:
    case ScanKernel::Best:
      return true;
    case ScanKernel::Sse2:
#if defined(I2CDEC_HAVE_SSE2)
      return true;
#else
      return false;
#endif
    case ScanKernel::Avx2:
#if defined(I2CDEC_HAVE_AVX2)
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
    case ScanKernel::Bmi2:
#if defined(I2CDEC_HAVE_AVX2)
      return fastBitGather();
#else
      return false;
#endif
  }
  return false;
}

bool I2cDecoder::walk(std::span<const SampleWord> samples, ControlLog& log,
                      RomImage& image) {
  // What this processor lacks falls back to the next kernel down.
  ScanKernel kernel = kernel_;
  if (kernel == ScanKernel::Best && !supports(ScanKernel::Bmi2)) {
    kernel = ScanKernel::Avx2;
  }
  if (kernel == ScanKernel::Bmi2 && !supports(kernel)) {
    kernel = ScanKernel::Avx2;
  }
  if (kernel == ScanKernel::Avx2 && !supports(kernel)) {
    kernel = ScanKernel::Sse2;
  }
  if (kernel == ScanKernel::Sse2 && !supports(kernel)) {
    kernel = ScanKernel::Portable;
  }

  // Sample 0 only gives the previous levels.
  Machine machine(log, image);
  std::size_t i = 1;
#if defined(I2CDEC_HAVE_AVX2)
  if (kernel != ScanKernel::Portable && kernel != ScanKernel::Sse2 &&
      !walkBlocks32(samples, i, machine, kernel)) {
    return false;
  }
#endif
#if defined(I2CDEC_HAVE_SSE2)
  if (kernel != ScanKernel::Portable &&
      !walkBlocks<16>(samples, i, machine, actingMask16)) {
    return false;
  }
#endif
  const SampleWord* const words = samples.data();
  for (; i < samples.size(); ++i) {
    if (acts(words[i], words[i - 1]) &&
        !machine.step(i, words[i], words[i - 1])) {
      return false;
    }
  }
  return true;
}

struct SampleStepper::State {
  State(ControlLog& log, RomImage& image) : machine(log, image) {}
  Machine machine;
  SampleWord previous = 0;
  std::size_t index = 0;  // of the next sample
};

SampleStepper::SampleStepper(ControlLog& log, RomImage& image)
    : state_(std::make_unique<State>(log, image)) {}

SampleStepper::~SampleStepper() = default;

bool SampleStepper::step(SampleWord sample) {
  State& s = *state_;
  const std::size_t index = s.index++;
  const SampleWord previous = s.previous;
  s.previous = sample;
  // Sample 0 only sets the levels.
  if (index == 0 || !acts(sample, previous)) return true;
  return s.machine.step(index, sample, previous);
}

namespace {

// The event stepper's log: the control log's rule for repeated codes, and
// each event handed on with its line and the samples it spans: a byte from
// the first sample that acted after the event before it, a condition or an
// acknowledge in its own.
class EventLog {
 public:
  explicit EventLog(bus::EventListener& listener) : listener_(&listener) {}

  // Sample `index` acts.
  void act(std::uint64_t index) {
    if (!open_) first_ = index;
    open_ = true;
    sample_ = index;
  }

  void emit(int code, bus::EventKind kind, std::uint8_t value) {
    const bool repeated = code == lastCode_;
    lastCode_ = code;
    open_ = false;
    if (repeated) return;
    bool ownSample = true;
    switch (kind) {
      case bus::EventKind::Start:
      case bus::EventKind::RepeatedStart:
        if (inTransfer_) kind = bus::EventKind::RepeatedStart;
        inTransfer_ = true;
        break;
      case bus::EventKind::Stop:
        inTransfer_ = false;
        break;
      case bus::EventKind::Ack:
      case bus::EventKind::Nack:
        break;
      case bus::EventKind::Address:
      case bus::EventKind::Data:
      case bus::EventKind::DataAck:
      case bus::EventKind::DataNack:
        ownSample = false;
        break;
    }
    line_ += static_cast<std::uint64_t>(bus::words::linesOf(kind));
    bus::SampledEvent event;
    event.kind = kind;
    event.value = value;
    event.line = line_;
    event.first = ownSample ? sample_ : first_;
    event.last = sample_;
    listener_->event(event);
  }

 private:
  bus::EventListener* listener_;
  int lastCode_ = 0;
  std::uint64_t line_ = 0;  // of the last event
  std::uint64_t first_ = 0, sample_ = 0;
  bool open_ = false;  // a sample acted since the last event
  bool inTransfer_ = false;
};

}  // namespace

struct EventStepper::State {
  State(bus::EventListener& listener, RomImage& image)
      : log(listener), machine(log, image) {}
  EventLog log;
  MachineOf<EventLog> machine;
};

EventStepper::EventStepper(bus::EventListener& listener, RomImage& image)
    : state_(std::make_unique<State>(listener, image)) {}

EventStepper::~EventStepper() = default;

bool EventStepper::act(std::size_t index, SampleWord sample,
                       SampleWord previous) {
  State& s = *state_;
  s.log.act(index);
  return s.machine.step(index, sample, previous);
}

}  // namespace i2cdec
