// `record` on a simulated device built from arbitrary descriptors and strings, with the tool's own
// code: a device the simulator loads is recorded, the recording must load again, and recording
// the replayed device must give the very same description.
//
// Input: one byte whose low two bits are how many languages string descriptor 0 lists, then that
// many language IDs (two bytes each, little-endian); the 18 bytes of the device descriptor (its
// first two bytes are made 18 and 1, as every device descriptor has them); a length (two bytes,
// little-endian, at most 4096) and that many bytes of configuration descriptor; then strings to
// the end, each an index byte, a language (two bytes) and a length byte followed by that many
// bytes of descriptor.
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "DeviceAnswers.h"
#include "Failure.h"
#include "FuzzTarget.h"
#include "Json.h"
#include "OstrelUsbXface/platform/SimulatedBus.h"
#include "PrinterDeviceId.h"
#include "RegistryEntries.h"
#include "SimulatorDescription.h"

namespace {

using ostrel::fuzz::require;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kLongestConfiguration = 4096;

class Input {
 public:
  Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t le16() {
    const std::uint8_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  Bytes bytes(std::size_t count) {
    count = std::min(count, size_ - std::min(at_, size_));
    Bytes taken(data_ + at_, data_ + at_ + count);
    at_ += count;
    return taken;
  }

 private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string hexOf(const Bytes &bytes) { return ostrel::tool::spacedHex(bytes); }

std::string languageText(std::uint16_t language) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", language);
  return text;
}

// The simulator's description of the device the input spells (format 2, descriptors given).
std::string describedDevice(Input &input) {
  const unsigned languageCount = input.byte() & 3u;
  nlohmann::json languages = nlohmann::json::array();
  for (unsigned i = 0; i < languageCount; ++i) languages.push_back(languageText(input.le16()));
  Bytes device = input.bytes(kUSBDeviceDescLength);
  device.resize(kUSBDeviceDescLength, 0);
  device[0] = kUSBDeviceDescLength;
  device[1] = kUSBDeviceDesc;
  const Bytes configuration = input.bytes(std::min<std::size_t>(input.le16(), kLongestConfiguration));
  nlohmann::json strings = nlohmann::json::array();
  while (!input.done()) {
    const std::uint8_t index = input.byte();
    const std::uint16_t language = input.le16();
    const Bytes descriptor = input.bytes(input.byte());
    strings.push_back({{"index", index}, {"language", languageText(language)}, {"descriptor", hexOf(descriptor)}});
  }
  nlohmann::json described = {{"descriptors", {{"device", hexOf(device)}, {"configuration", hexOf(configuration)}}},
                              {"languages", languages},
                              {"strings", strings}};
  return nlohmann::json({{"format", 2}, {"devices", nlohmann::json::array({described})}}).dump();
}

// What `record -o FILE` writes for the only device of the bus; the configuration the registry
// presents the device's interfaces from goes to `held`.
std::string recordingOn(const std::shared_ptr<ostrel::sim::SimulatedBus> &bus, Bytes &held) {
  ostrel::sim::useSimulatedBus(bus);
  std::vector<ostrel::tool::IoOwned> devices = ostrel::tool::deviceServices();
  require(devices.size() == 1, "the bus holds the one device described");
  held = ostrel::tool::dataProperty(devices.front().get(), kUSBDevicePropertyConfiguration);
  const ostrel::tool::DeviceAnswers details =
      ostrel::tool::readDeviceAnswers(devices.front().get(), ostrel::tool::PortStatus::asked);
  devices.clear();
  return ostrel::tool::jsonText(ostrel::tool::simulatorDescription(details, std::nullopt),
                                ostrel::tool::JsonStyle::indented);
}

std::string recordedConfiguration(const std::string &recording) {
  return nlohmann::json::parse(recording).at("devices").at(0).at("descriptors").at("configuration");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input input(data, size);
  const std::shared_ptr<ostrel::sim::SimulatedBus> original =
      ostrel::sim::SimulatedBus::fromJsonText(describedDevice(input), nullptr);
  if (original == nullptr) return 0;  // a device the simulator refuses to describe
  std::string first;
  Bytes held;
  try {
    first = recordingOn(original, held);
  } catch (const ostrel::tool::Failure &) {
    require(false, "a device that answers its descriptors is recorded");
  }
  require(held.empty() || recordedConfiguration(first) == hexOf(held),
          "the configuration recorded is the whole one the registry presents the interfaces from");
  std::string problem;
  const std::shared_ptr<ostrel::sim::SimulatedBus> replayed = ostrel::sim::SimulatedBus::fromJsonText(first, &problem);
  if (replayed == nullptr) std::fprintf(stderr, "%s\n%s\n", first.c_str(), problem.c_str());
  require(replayed != nullptr, "the recording of a device the simulator described loads");
  std::string second;
  try {
    second = recordingOn(replayed, held);
  } catch (const ostrel::tool::Failure &) {
    require(false, "the replayed device is recorded");
  }
  if (second != first) std::fprintf(stderr, "first:\n%s\nsecond:\n%s\n", first.c_str(), second.c_str());
  require(second == first, "recording the replayed device gives the same description");
  ostrel::sim::useSimulatedBus(nullptr);
  return 0;
}
