#include "ExchangeRecorder.h"

#include "CfObjects.h"
#include "Failure.h"
#include "StatusWords.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

// An answer longer than this is no answer but a stream; the recording stops there.
constexpr std::size_t kMostAnswerPackets = 4096;
// What the printer left waiting before a request is not part of its answer.
constexpr std::uint32_t kStaleAnswerWaitMs = 50;
constexpr std::uint32_t kWriteTimeoutMs = 5000;

struct Pipe {
  UInt8 reference = 0;
  std::uint8_t address = 0;
  UInt16 packetSize = 0;
};

// The pipes the library takes too: the lowest reference of each direction.
void findPipes(IOUSBInterfaceInterface190 **client, Pipe &out, Pipe &in) {
  UInt8 count = 0;
  if ((*client)->GetNumEndpoints(client, &count) != kIOReturnSuccess) return;
  for (unsigned reference = 1; reference <= count; ++reference) {
    UInt8 direction = 0, number = 0, type = 0, interval = 0;
    UInt16 packetSize = 0;
    const auto pipe = static_cast<UInt8>(reference);
    if ((*client)->GetPipeProperties(client, pipe, &direction, &number, &type, &packetSize, &interval) !=
        kIOReturnSuccess)
      continue;
    Pipe &slot = direction == kUSBIn ? in : out;
    if (slot.reference != 0 || (direction != kUSBIn && direction != kUSBOut)) continue;
    slot = {pipe, static_cast<std::uint8_t>(number | (direction == kUSBIn ? 0x80 : 0)), packetSize};
  }
}

// One packet, or none when the printer stays silent (or stalls, which is cleared).
bool readPacket(IOUSBInterfaceInterface190 **client, const Pipe &in, std::uint32_t timeoutMs, Bytes &packet,
                const std::string &description) {
  packet.assign(in.packetSize, 0);
  UInt32 size = in.packetSize;
  const IOReturn status = (*client)->ReadPipeTO(client, in.reference, packet.data(), &size, timeoutMs, 0);
  if (status == kIOReturnSuccess) {
    packet.resize(size);
    return true;
  }
  if (status == kIOUSBTransactionTimeout || status == kIOUSBPipeStalled) {
    (*client)->ClearPipeStallBothEnds(client, in.reference);
    return false;
  }
  throw statusFailure("reading the answer of the " + description + " failed", status);
}

}  // namespace

RecordedExchanges recordExchanges(OstrelUsbInterface &interface, const std::string &description,
                                  const std::vector<Bytes> &requests, std::uint32_t timeoutMs, int retries) {
  const IOReturn opened = interface.WaitForDeviceToOpen(static_cast<SInt16>(retries));
  if (opened != kIOReturnSuccess) throw statusFailure("cannot open the " + description, opened);
  // The object's own user client, for reads packet by packet with their own statuses.
  IOUSBInterfaceInterface190 **client = interface.GetDeviceInterface();
  Pipe out, in;
  if (client != nullptr) findPipes(client, out, in);
  RecordedExchanges recorded;
  try {
    if (out.reference == 0 || in.reference == 0 || in.packetSize == 0)
      throw Failure(ExitCode::transferFailed, "the " + description + " has no OUT and IN pipes to exchange bytes on");
    recorded.outEndpoint = out.address;
    recorded.inEndpoint = in.address;
    for (const Bytes &request : requests) {
      Bytes stale;
      for (std::size_t i = 0; i < kMostAnswerPackets && readPacket(client, in, kStaleAnswerWaitMs, stale, description);
           ++i) {}
      const CfOwned<CFDataRef> data = makeData(request);
      const IOReturn written = UsbInterfaceWrite(&interface, data.get(), kWriteTimeoutMs, 0, 0);
      if (written != kIOReturnSuccess)
        throw statusFailure("writing a request to the " + description + " failed", written);
      RecordedExchange exchange{request, {}};
      Bytes packet;
      while (exchange.packets.size() < kMostAnswerPackets && readPacket(client, in, timeoutMs, packet, description)) {
        exchange.packets.push_back(packet);
        if (packet.size() < in.packetSize) break;  // a short packet (or none) ends the answer
      }
      TOOL_TRACE("exchange of %zu bytes: %zu packets of answer", request.size(), exchange.packets.size());
      recorded.exchanges.push_back(std::move(exchange));
    }
  } catch (...) {
    interface.Close();
    throw;
  }
  interface.Close();
  return recorded;
}

}  // namespace ostrel::tool
