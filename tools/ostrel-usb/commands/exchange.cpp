// `exchange`: send a request to an interface and show the answer. The tool writes and reads
// itself, so that the answer gets all the time --timeout gives it (a slow printer answers long
// after the 50 ms the library's request-and-response call waits for a packet), and so that a
// stalled pipe, a missing IN pipe, an empty answer and silence are each told as what they are.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "BytesJson.h"
#include "CfObjects.h"
#include "Commands.h"
#include "Counted.h"
#include "Failure.h"
#include "Hex.h"
#include "InterfaceFinder.h"
#include "OpenedInterface.h"
#include "Options.h"
#include "OstrelUsbXface/OstrelUsbXface.h"
#include "Output.h"
#include "RestOfAnswer.h"
#include "SelectionOptions.h"
#include "StatusWords.h"
#include "ToolTrace.h"

namespace ostrel::tool {
namespace {

// Far above any answer a printer gives: a device that keeps sending full packets is cut off here.
constexpr std::size_t kLongestAnswer = 16u * 1024u * 1024u;
// The rest of a long answer comes in transfers of up to this many bytes (whole packets).
constexpr std::size_t kRestOfAnswerRead = 64u * 1024u;

struct ExchangeOptions {
  Selection selection;
  BytesToSend request;
  unsigned timeoutMs = 2000;
  int retries = 2;
  ByteFormat format = ByteFormat::automatic;
};

Bytes requestBytes(const ExchangeOptions &options) {
  Bytes bytes = options.request.bytes();
  if (bytes.empty()) {
    throw Failure(ExitCode::usage, "give the bytes to send, in hex (e.g. \"1b 40\") or with --text");
  }
  return bytes;
}

enum class AnswerEnd {
  shortPacket,  // a packet shorter than the pipe's packet size ended it
  emptyPacket,  // a zero-length packet ended it
  silence,      // the time ran out (after the bytes received so far, if any)
  stall,        // the IN pipe stalled
  failure,      // the read failed otherwise
  tooLong,      // kLongestAnswer reached
};

struct Answer {
  Bytes bytes;
  AnswerEnd end = AnswerEnd::silence;
  IOReturn status = kIOReturnSuccess;
};

using Clock = std::chrono::steady_clock;

// Reads the first packet with the time left (a read of one packet keeps the timeout's bound also
// on a simulated bus in virtual time), and the rest of a longer answer in transfers of many
// packets, until a short one, the time is up or the pipe fails. A stalled or silent pipe is
// cleared, so that the interface closes clean.
Answer readAnswer(const InterfacePipes &pipes, Clock::time_point deadline) {
  Answer answer;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return answer;  // silence
  const auto bound = static_cast<UInt32>(left);
  UInt32 size = pipes.inPacketSize;
  answer.bytes.resize(size);
  IOReturn status = (*pipes.client)->ReadPipeTO(pipes.client, pipes.in, answer.bytes.data(), &size, bound, bound);
  TOOL_TRACE("read: status 0x%08x, %u bytes", static_cast<unsigned>(status), static_cast<unsigned>(size));
  answer.bytes.resize(status == kIOReturnSuccess ? size : 0);
  bool lastWasFull = status == kIOReturnSuccess && size == pipes.inPacketSize;
  while (lastWasFull) {
    if (answer.bytes.size() >= kLongestAnswer) {
      answer.end = AnswerEnd::tooLong;
      answer.status = kIOReturnOverrun;
      return answer;
    }
    const auto room = static_cast<std::uint32_t>(std::min(kRestOfAnswerRead, kLongestAnswer - answer.bytes.size()));
    const PacketsRead rest = readRestOfAnswer(pipes.client, pipes.in, pipes.inPacketSize, room, deadline, answer.bytes);
    status = rest.status;
    lastWasFull = status == kIOReturnSuccess && rest.count == room;
  }
  if (status == kIOReturnSuccess) {
    // A zero-length packet ends an answer of whole packets; alone, it is an empty answer.
    answer.end = answer.bytes.empty() ? AnswerEnd::emptyPacket : AnswerEnd::shortPacket;
    return answer;
  }
  answer.status = status;
  if (status == kIOUSBTransactionTimeout || status == kIOUSBPipeStalled) {
    (*pipes.client)->ClearPipeStallBothEnds(pipes.client, pipes.in);
    answer.end = status == kIOUSBPipeStalled ? AnswerEnd::stall : AnswerEnd::silence;
  } else {
    answer.end = AnswerEnd::failure;
  }
  return answer;
}

void sendRequest(UsbInterfaceHandle handle, const Bytes &request, const ExchangeOptions &options,
                 const std::string &description) {
  const CfOwned<CFDataRef> data = makeData(request);
  // The printer may take its time to take the request too.
  const IOReturn status = UsbInterfaceWrite(handle, data.get(), options.timeoutMs, options.timeoutMs, false);
  TOOL_TRACE("sent %zu bytes: status 0x%08x", request.size(), static_cast<unsigned>(status));
  if (status == kIOReturnSuccess) return;
  if (status == kIOUSBPipeStalled) {
    throw Failure(ExitCode::transferFailed,
                  "the " + description + " refused the request: it stalled its OUT pipe (" + nameAndCode(status) + ")",
                  status, "the printer may not understand the request, or be in an error state");
  }
  if (status == kIOUSBTransactionTimeout) {
    throw Failure(
        ExitCode::transferFailed,
        "the " + description + " did not take the request within " + std::to_string(options.timeoutMs) + " ms", status,
        "the printer may be busy or need longer: try a larger --timeout");
  }
  throw statusFailure("sending the request to the " + description + " failed", status);
}

void showAnswer(const FoundInterface &found, const Bytes &request, const Answer &answer, ByteFormat format) {
  if (jsonOutput()) {
    Json result = found.identityJson();
    result.set("sent", static_cast<unsigned long long>(request.size()));
    result.set("answer", bytesJson(answer.bytes));
    result.set("zeroLengthPacket", answer.end == AnswerEnd::emptyPacket);
    printResult(result);
    return;
  }
  printResult(formatBytes(answer.bytes, format));
  if (answer.end == AnswerEnd::emptyPacket) {
    note("the " + found.description() + " answered with a zero-length packet: an empty answer");
  }
}

// The pipes an exchange needs, checked before anything is sent: a request no answer can come back
// to is no exchange.
void requirePipes(const FoundInterface &found, const InterfacePipes &pipes) {
  if (pipes.out == 0) {
    throw Failure(ExitCode::nothingFound,
                  "the " + found.description() + " has no OUT pipe to send the request on" + found.whyNoPipes(),
                  kIOUSBUnknownPipeErr);
  }
  if (pipes.in == 0 || pipes.inPacketSize == 0) {
    throw Failure(
        ExitCode::nothingFound,
        "the " + found.description() + " has no IN pipe, so no answer can be read from it" + found.whyNoPipes(),
        kIOUSBUnknownPipeErr, "`ostrel-usb print` sends bytes to an interface without reading an answer");
  }
}

// Throws the failure an answer that ended so amounts to; an answer that came back returns.
void requireAnswer(const FoundInterface &found, const Answer &answer, unsigned timeoutMs) {
  switch (answer.end) {
    case AnswerEnd::shortPacket:
    case AnswerEnd::emptyPacket:
      return;
    case AnswerEnd::silence:
      // Full packets and then silence: the answer was a whole number of packets.
      if (!answer.bytes.empty()) return;
      throw Failure(ExitCode::transferFailed,
                    "no answer from the " + found.description() + " within " + std::to_string(timeoutMs) +
                        " ms (it took the request)",
                    kIOUSBTransactionTimeout, "the printer may need longer: try a larger --timeout");
    case AnswerEnd::stall:
      throw Failure(ExitCode::transferFailed,
                    "the " + found.description() + " stalled its IN pipe instead of answering (" +
                        nameAndCode(answer.status) + ")",
                    answer.status, "the printer may not understand the request, or be in an error state")
          .with("bytesReceived", static_cast<unsigned long long>(answer.bytes.size()));
    case AnswerEnd::failure:
      throw statusFailure("reading the answer from the " + found.description() + " failed", answer.status)
          .with("bytesReceived", static_cast<unsigned long long>(answer.bytes.size()));
    case AnswerEnd::tooLong:
      throw Failure(ExitCode::transferFailed,
                    "the " + found.description() + " kept sending: the answer was cut off after " +
                        std::to_string(answer.bytes.size()) + " bytes",
                    answer.status);
  }
}

ExitCode runExchange(const ExchangeOptions &options) {
  const Bytes request = requestBytes(options);
  const FoundInterface found(options.selection);
  const OpenedInterface open(found, options.retries);
  const InterfacePipes pipes = open.pipes();
  requirePipes(found, pipes);
  TOOL_TRACE("sending %zu bytes, reading the answer for up to %u ms, %d retries", request.size(), options.timeoutMs,
             options.retries);
  const Clock::time_point start = Clock::now();
  sendRequest(open.handle(), request, options, found.description());
  const Answer answer = readAnswer(pipes, start + std::chrono::milliseconds(options.timeoutMs));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  TOOL_TRACE("%zu bytes of answer after %lld ms", answer.bytes.size(), static_cast<long long>(took));
  verboseNote("sent " + counted(request.size(), "byte", "bytes") + " to the " + found.description() + "; " +
              counted(answer.bytes.size(), "byte", "bytes") + " of answer after " + std::to_string(took) + " ms");
  requireAnswer(found, answer, options.timeoutMs);
  showAnswer(found, request, answer, options.format);
  return ExitCode::success;
}

}  // namespace

void declareExchangeCommand(Command &command) {
  auto options = std::make_shared<ExchangeOptions>();
  command.footer(
      "Bytes in hex may be written \"1b 40\", 1b40, 0x1b,0x40 or 1b:40.\n"
      "Examples:\n"
      "  ostrel-usb --sample exchange --vendor 3a5c --product 0101 --text 'STATUS?'\n"
      "  ostrel-usb --sample exchange --serial OST0001 49 44 3f");
  addInterfaceSelection(command, options->selection);
  command
      .positionals("bytes", "The bytes to send, in hex",
                   [options](const std::string &word) { options->request.hexWords.push_back(word); })
      .typeName("HEX");
  addTextOption(command, "--text", "Send this text (its bytes as they are) instead of hex bytes", "bytes",
                options->request);
  addUnsigned(command, "--timeout", options->timeoutMs, 1, 600000, "MS",
              "How long the printer may take to take the request and to answer it, in milliseconds");
  addRetriesOption(command, options->retries);
  addFormatOption(command, options->format);
  command.action([options] { return runExchange(*options); });
}

}  // namespace ostrel::tool
