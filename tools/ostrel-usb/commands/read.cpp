// `read`: read from an interface's IN pipe asynchronously for a while, through the run loop,
// and show each packet as it arrives. Each read takes many packets in one transfer, up to a short
// one; the read under way when the time is up is aborted and hands over the full packets it had.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BytesJson.h"
#include "CfObjects.h"
#include "Commands.h"
#include "Counted.h"
#include "Failure.h"
#include "Hex.h"
#include "InterfaceFinder.h"
#include "Options.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Output.h"
#include "RunLoopWait.h"
#include "SelectionOptions.h"
#include "StatusWords.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

// Packets one read takes at most (a short one ends it before).
constexpr std::size_t kPacketsPerRead = 128;

struct ReadOptions {
  Selection selection;
  double seconds = 5;
  unsigned maxPackets = 0;
  BytesToSend send;
  int retries = 2;
  ByteFormat format = ByteFormat::automatic;
};

// What the completions share with the command. Lives until the last completion is delivered.
struct ReadSession {
  UsbInterfaceHandle handle = nullptr;
  Bytes buffer;
  std::size_t packetSize = 0;
  ByteFormat format = ByteFormat::automatic;
  unsigned maxPackets = 0;
  std::size_t packets = 0;
  std::size_t bytes = 0;
  IOReturn failure = kIOReturnSuccess;
  bool stop = false;
  bool closing = false;      // the interface is being closed: the pending read ends aborted
  bool readPending = false;  // a read is submitted and has not completed yet
};

void stopRunLoop(ReadSession &session) {
  session.stop = true;
  CFRunLoopStop(CFRunLoopGetCurrent());
}

void showPacket(ReadSession &session, std::size_t at, std::size_t count) {
  const auto from = session.buffer.begin() + static_cast<std::ptrdiff_t>(at);
  const Bytes packet(from, from + static_cast<std::ptrdiff_t>(count));
  if (jsonOutput()) {
    printResult(Json::object()
                    .set("event", "packet")
                    .set("offset", static_cast<unsigned long long>(session.bytes))
                    .extend(bytesJson(packet)));
  } else {
    printResult(formatBytes(packet, session.format, session.bytes));
  }
  TOOL_TRACE("received %zu bytes", count);
  session.bytes += count;
  ++session.packets;
}

// What one read received, packet by packet as the device sent it.
void showPackets(ReadSession &session, std::size_t count) {
  for (std::size_t at = 0; at < count; at += session.packetSize)
    showPacket(session, at, std::min(session.packetSize, count - at));
}

// The room of the next read: whole packets, no more than --packets leaves to read.
SInt32 nextReadSize(const ReadSession &session) {
  std::size_t packets = kPacketsPerRead;
  if (session.maxPackets != 0) packets = std::min(packets, session.maxPackets - session.packets);
  return static_cast<SInt32>(packets * session.packetSize);
}

extern "C" void readCompleted(void *refCon, IOReturn result, void *byteCount) {
  ReadSession &session = *static_cast<ReadSession *>(refCon);
  session.readPending = false;
  // The platform never reports more than was asked for; the check keeps a fault from reading
  // past the buffer.
  const std::size_t count = std::min(reinterpret_cast<std::uintptr_t>(byteCount), session.buffer.size());
  if (session.closing) {
    // The read under way when the reading ended hands over the full packets it received.
    if (result == kIOReturnAborted) showPackets(session, count);
    return;
  }
  if (result != kIOReturnSuccess) {
    session.failure = result;
    stopRunLoop(session);
    return;
  }
  showPackets(session, count);
  if (session.maxPackets != 0 && session.packets >= session.maxPackets) {
    stopRunLoop(session);
    return;
  }
  // Reads through the C function last for one completion: arm the next one on the same source.
  const IOReturn status = UsbInterfaceRegisterReadCallback(session.handle, readCompleted, session.buffer.data(),
                                                           &session, nextReadSize(session));
  if (status != kIOReturnSuccess) {
    session.failure = status;
    stopRunLoop(session);
    return;
  }
  session.readPending = true;
}

// Opens the interface for the session and, whatever happens, closes it again: closing aborts
// the pending read, whose completion must be delivered before the buffer goes away.
class OpenInterface {
 public:
  OpenInterface(ReadSession &session, const std::string &description, int retries) : session_(session) {
    const IOReturn status = UsbInterfaceWaitForDeviceToOpen(session.handle, static_cast<SInt16>(retries));
    if (status != kIOReturnSuccess) throw statusFailure("cannot open the " + description, status);
  }
  ~OpenInterface() {
    session_.closing = true;
    UsbInterfaceClose(session_.handle);
    if (session_.readPending)
      runRunLoop(
          1.0, [this] { return !session_.readPending; }, false);
    UsbInterfaceDisarmAsyncReadCallback(session_.handle);
  }
  OpenInterface(const OpenInterface &) = delete;
  OpenInterface &operator=(const OpenInterface &) = delete;

 private:
  ReadSession &session_;
};

// Arms the first read on the interface's event source; the completions arm the next ones.
void startReading(ReadSession &session, const FoundInterface &found, double seconds) {
  UInt32 packetSize = 0;
  UsbInterfaceGetMaxPacketSizeForInPipe(session.handle, &packetSize);
  if (packetSize == 0)
    throw Failure(ExitCode::nothingFound,
                  "the " + found.description() + " has no IN pipe to read from" + found.whyNoPipes(),
                  kIOUSBUnknownPipeErr);
  session.packetSize = packetSize;
  session.buffer.assign(kPacketsPerRead * packetSize, 0);
  CFRunLoopSourceRef source = nullptr;
  IOReturn armed = UsbInterfaceGetRunLoopSource(session.handle, &source);
  if (armed == kIOReturnSuccess)
    armed = UsbInterfaceRegisterReadCallback(session.handle, readCompleted, session.buffer.data(), &session,
                                             nextReadSize(session));
  if (armed != kIOReturnSuccess) throw statusFailure("cannot start reading from the " + found.description(), armed);
  session.readPending = true;
  TOOL_TRACE("reading up to %zu packets of %u bytes at a time for %.1f s", kPacketsPerRead,
             static_cast<unsigned>(packetSize), seconds);
}

void sendFirst(const ReadSession &session, const Bytes &toSend, const FoundInterface &found) {
  if (toSend.empty()) return;
  const CfOwned<CFDataRef> data = makeData(toSend);
  const IOReturn written = UsbInterfaceWrite(session.handle, data.get(), 5000, 50, false);
  TOOL_TRACE("sent %zu bytes: status 0x%08x", toSend.size(), static_cast<unsigned>(written));
  if (written != kIOReturnSuccess) throw statusFailure("cannot send to the " + found.description(), written);
}

// The summary, and the end event or the failure that ended the reading.
void reportRead(const ReadSession &session, const FoundInterface &found) {
  note("read " + counted(session.bytes, "byte", "bytes") + " in " + counted(session.packets, "packet", "packets"));
  if (session.failure != kIOReturnSuccess) {
    throw statusFailure("reading from the " + found.description() + " failed", session.failure)
        .with("bytes", static_cast<unsigned long long>(session.bytes))
        .with("packets", static_cast<unsigned long long>(session.packets));
  }
  if (jsonOutput()) {
    printResult(Json::object()
                    .set("event", "end")
                    .set("bytes", static_cast<unsigned long long>(session.bytes))
                    .set("packets", static_cast<unsigned long long>(session.packets)));
  }
}

ExitCode runRead(const ReadOptions &options) {
  const Bytes toSend = options.send.bytes();
  const FoundInterface found(options.selection);
  ReadSession session;
  session.handle = found.handle();
  session.format = options.format;
  session.maxPackets = options.maxPackets;
  {
    const OpenInterface open(session, found.description(), options.retries);
    startReading(session, found, options.seconds);
    sendFirst(session, toSend, found);
    const InterruptCatcher interrupts;
    const std::optional<double> duration = options.seconds > 0 ? std::optional<double>(options.seconds) : std::nullopt;
    const WaitEnd end = runRunLoop(duration, [&session] { return session.stop; });
    if (end == WaitEnd::interrupted) TOOL_TRACE("ended by %s", interruptingSignal());
    if (end == WaitEnd::outputLost) TOOL_TRACE("standard output lost: stopping");
  }
  reportRead(session, found);
  return ExitCode::success;
}

}  // namespace

void declareReadCommand(Command &command) {
  auto options = std::make_shared<ReadOptions>();
  command.footer(
      "Packets are shown as they arrive; a summary goes to standard error.\n"
      "Examples:\n"
      "  ostrel-usb --sample read --vendor 3a5c --product 0101 --send-text 'ID?' --seconds 2\n"
      "  ostrel-usb read --serial OST0001 --seconds 0      (until Ctrl-C)");
  addInterfaceSelection(command, options->selection);
  addSecondsOption(command, options->seconds, "How long to read; 0 reads until Ctrl-C");
  addUnsigned(command, "--packets", options->maxPackets, 0, 1000000000, "N",
              "Stop after this many packets (0: no limit)");
  command
      .values("--send", "First send these bytes (in hex) to the OUT pipe, e.g. to ask for an answer",
              [options](const std::string &word) { options->send.hexWords.push_back(word); })
      .typeName("HEX");
  addTextOption(command, "--send-text", "First send this text to the OUT pipe", "--send", options->send);
  addRetriesOption(command, options->retries);
  addFormatOption(command, options->format);
  command.action([options] { return runRead(*options); });
}

}  // namespace ostrel::tool
