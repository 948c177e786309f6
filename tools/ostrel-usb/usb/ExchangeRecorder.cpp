#include "ExchangeRecorder.h"

#include <algorithm>
#include <chrono>

#include "CfObjects.h"
#include "Failure.h"
#include "RestOfAnswer.h"
#include "StatusWords.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

// An answer longer than this is no answer but a stream; the recording stops there.
constexpr std::size_t kMostAnswerPackets = 4096;
// The rest of a long answer comes in transfers of up to this many packets.
constexpr std::size_t kPacketsPerRead = 128;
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

// After a first packet: when it was full, the rest of the answer in transfers of many packets,
// recorded packet by packet as the printer sent them (a zero-length packet that ended it too).
void recordRest(IOUSBInterfaceInterface190 **client, const Pipe &in, std::uint32_t timeoutMs, Bytes first,
                RecordedExchange &exchange, const std::string &description) {
  const bool full = first.size() == in.packetSize;
  exchange.packets.push_back(std::move(first));
  if (!full) return;
  for (;;) {
    const auto packetsLeft = std::min(kMostAnswerPackets - exchange.packets.size(), kPacketsPerRead);
    const auto room = static_cast<std::uint32_t>(packetsLeft * in.packetSize);
    if (room == 0) return;
    // Each transfer has the time a packet had: the answer goes on as long as the printer sends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes rest;
    const PacketsRead read = readRestOfAnswer(client, in.reference, in.packetSize, room, deadline, rest);
    for (std::size_t at = 0; at < rest.size(); at += in.packetSize)
      exchange.packets.emplace_back(
          rest.begin() + static_cast<std::ptrdiff_t>(at),
          rest.begin() + static_cast<std::ptrdiff_t>(std::min(at + in.packetSize, rest.size())));
    if (read.status == kIOUSBTransactionTimeout || read.status == kIOUSBPipeStalled) {
      (*client)->ClearPipeStallBothEnds(client, in.reference);
      return;
    }
    if (read.status != kIOReturnSuccess)
      throw statusFailure("reading the answer of the " + description + " failed", read.status);
    if (read.count == room) continue;
    // A zero-length packet ended an answer of whole packets: it is part of what the printer sent.
    if (read.count % in.packetSize == 0) exchange.packets.emplace_back();
    return;
  }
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
      if (readPacket(client, in, timeoutMs, packet, description))
        recordRest(client, in, timeoutMs, packet, exchange, description);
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
