// The tool on its default bus, libusb, over a printer emulated at the kernel interface with
// umockdev: the tool runs as its own process inside the test's mock environment (the preload and
// the testbed's directory are inherited), so libusb and everything above run their real code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>
#include <string>

#include "EmulatedTestbed.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"
#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the tool as a process of its own against an emulated printer and checks both ends: what the
// tool printed and returned, and what the printer saw of writes, driver changes, claimed
// interfaces and unfinished transfers. Each test adds its printer before it starts the tool.
// `runTool` serves where the result alone matters; `RunningTool` serves where the test acts while
// the tool runs or gives it a terminal or an input pipe, and `finish` then yields the result. The
// print tests build on the same fixture and add job files and a numbered printer for each case.
class ToolOnLibusbTest : public EmulatedTestbedTest {
 protected:
  // Adds the printer and returns a reference to it, through which a test changes its behaviour
  // before the run and inspects it afterwards. Only the exact request "STATUS?" gets "READY";
  // whatever else arrives gets "?", so a request changed on its way shows in the tool's output.
  EmulatedPrinter &printerAnsweringStatus() {
    EmulatedPrinter &printer = addPrinter({.sysName = "1-2"});
    printer.setResponder([](const Bytes &received) {
      const std::string request(received.begin(), received.end());
      const std::string answer = request == "STATUS?" ? "READY" : "?";
      // A list with one element: the whole answer goes out as a single packet.
      return std::vector<Bytes>{Bytes(answer.begin(), answer.end())};
    });
    return printer;
  }
};

TEST_F(ToolOnLibusbTest, ListsTheEmulatedPrinterOnOneLine) {
  printerAnsweringStatus();
  const ToolResult result = runTool({"list", "--class", "7"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  // The location follows from the name "1-2", which is bus 1, port 2: 01 in the top byte and 2 in
  // the next hex digit give 0x01200000.
  EXPECT_EQ(result.out,
            "Bus 001 Device 002: ID 3a5c:0101 Ostrel Ostrel Desk Printer, serial OST0001, location 0x01200000\n");
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnLibusbTest, VerboseListShowsTheNodeTheKernelDriverAndEveryEndpoint) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.bindKernelDriver("usblp");
  // `-s 1:2` picks the device by bus and device number, the same two numbers that end the node's
  // path, 001/002.
  const ToolResult result = runTool({"list", "-v", "-s", "1:2"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out,
            "Bus 001 Device 002: ID 3a5c:0101 Ostrel Ostrel Desk Printer, serial OST0001, location 0x01200000\n"
            "  speed:        high (480 Mbit/s), USB 2.00\n"
            "  device class: 0 (defined per interface)\n"
            "  node:         /dev/bus/usb/001/002\n"
            "  interface 0: kernel driver usblp\n"
            "    alternate 0: 7/1/2 printer, bidirectional (selected on open)\n"
            "      endpoint 0x01 OUT bulk, 64-byte packets\n"
            "      endpoint 0x82 IN bulk, 64-byte packets\n"
            "      endpoint 0x83 IN interrupt, 8-byte packets, interval 10\n"
            "  languages: 0x0409\n"
            "  string 1 (0x0409): \"Ostrel\"\n"
            "  string 2 (0x0409): \"Ostrel Desk Printer\"\n"
            "  string 3 (0x0409): \"OST0001\"\n"
            "  interface 0 device ID: not answered: the endpoint stalled (kIOUSBPipeStalled, 0xe000404f)\n");
  // Listing claims nothing, even to ask the device ID: the driver stays bound.
  EXPECT_EQ(printer.boundDriver(), "usblp");
  // The bound driver alone would not prove this, since a detach followed by an attach also ends
  // with usblp bound. The empty list of events does.
  EXPECT_TRUE(printer.driverEvents().empty());
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);

  // The same facts as data: bus and device are numbers here, 1 and 2, not the padded 001 and 002
  // of the text. `at` throws when a key is missing, so a renamed key fails the test too.
  const ToolResult json = runTool({"list", "--json", "-d", "3a5c:0101"});
  ASSERT_EQ(json.exitCode, 0) << describe(json);
  const nlohmann::json device = nlohmann::json::parse(json.out).at("devices").at(0);
  EXPECT_EQ(device.at("node"), "/dev/bus/usb/001/002");
  EXPECT_EQ(device.at("bus"), 1);
  EXPECT_EQ(device.at("device"), 2);
  EXPECT_EQ(device.at("speed"), "high");
  EXPECT_EQ(device.at("interfaces").at(0).at("kernelDriver"), "usblp");
}

TEST_F(ToolOnLibusbTest, ExchangesWithThePrinterAndGivesTheKernelDriverBack) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.bindKernelDriver("usblp");
  const ToolResult result = runTool({"exchange", "--serial", "OST0001", "--text", "STATUS?"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "READY\n");
  // One write of exactly the seven bytes given: no line end or zero byte is added to the request.
  // The line break after READY in the output is the tool's own.
  EXPECT_EQ(printer.writes(), std::vector<Bytes>{Bytes({'S', 'T', 'A', 'T', 'U', 'S', '?'})});
  // ElementsAre takes the events in order and allows no others, so the driver is detached once and
  // attached once, after the exchange.
  EXPECT_THAT(printer.driverEvents(), ElementsAre("detach", "attach"));
  EXPECT_EQ(printer.boundDriver(), "usblp");
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnLibusbTest, ReadsWhatThePrinterSendsThroughTheRunLoop) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  // Queued before the tool starts, so it is there before any request. HELLO must therefore come
  // out first and READY, the answer to the text sent, second.
  printer.queueIn(kBulkIn, Bytes{'H', 'E', 'L', 'L', 'O'});
  const ToolResult result =
      runTool({"read", "--serial", "OST0001", "--send-text", "STATUS?", "--packets", "2", "--seconds", "30"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "HELLO\nREADY\n");
  EXPECT_THAT(result.err, HasSubstr("read 10 bytes in 2 packets"));
  // Closing aborted the read that was still pending; nothing is left in flight.
  EXPECT_EQ(printer.urbsInFlight(), 0u);
  EXPECT_TRUE(printer.claimedInterfaces().empty());
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

// `ostrel-usb read ... | head -c1`: the reader goes, and the tool stops as at its own end, closing
// the interface and giving the kernel's driver back, quietly.
TEST_F(ToolOnLibusbTest, ReadingIntoAClosedPipeStopsAndGivesThePrinterBack) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.bindKernelDriver("usblp");
  // Gives the tool something to write, and with it the closed output to run into.
  printer.queueIn(kBulkIn, Bytes{'H', 'E', 'L', 'L', 'O'});
  const ToolResult result =
      runTool({"read", "--serial", "OST0001", "--seconds", "600"}, ToolStart{.closedOutput = true});
  // 141 is 128 + 13, the number of SIGPIPE: what a shell reports for a program ended by that
  // signal.
  EXPECT_EQ(result.exitCode, 141) << describe(result);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(printer.urbsInFlight(), 0u);
  EXPECT_TRUE(printer.claimedInterfaces().empty());
  EXPECT_THAT(printer.driverEvents(), ElementsAre("detach", "attach"));
  EXPECT_EQ(printer.boundDriver(), "usblp");
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnLibusbTest, WatchReportsThePrinterThatIsThere) {
  printerAnsweringStatus();
  // A printer attached from the start is "present", not "arrived". The watch has no count of
  // arrivals to reach, so the 0.3 seconds end it, which also shows that a fraction is accepted.
  const ToolResult result = runTool({"watch", "--vendor", "3a5c", "--product", "0101", "--seconds", "0.3"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "present: USB device 0x3a5c:0x0101 at location 0x01200000, serial number OST0001\n");
}

TEST_F(ToolOnLibusbTest, WatchReportsAPrinterPluggedInWhileItWatches) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  // Taken away before the tool starts, so that the watch begins without the printer and plugging
  // it in counts as an arrival.
  printer.unplug();
  RunningTool watch({"watch", "--vendor", "3a5c", "--product", "0101", "--arrivals", "1", "--seconds", "60"});
  // The printer may come back only once the tool says that it is watching. Plugged in earlier, it
  // could be found at the start and be reported as present, and the watch would then wait in vain
  // for its one arrival.
  ASSERT_TRUE(watch.waitForError("watching for USB device 0x3a5c:0x0101"));
  printer.plug();
  const ToolResult result = watch.finish();
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "arrived: USB device 0x3a5c:0x0101 at location 0x01200000, serial number OST0001\n");
  EXPECT_THAT(result.err, HasSubstr("1 arrival\n"));
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

// Watching a class: every printer plugged in is reported, whatever its identity, and the device
// that is no printer is not.
TEST_F(ToolOnLibusbTest, WatchingTheClassOfPrintersReportsEachPrinterPluggedIn) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.unplug();
  // Built like the test printer, then every interface is changed to class 3, so that the class is
  // what keeps it from matching. It needs an address and a port of its own, 3 and 1-3, beside the
  // printer at 1-2.
  sim::Device keyboard = testPrinterWithStatusEndpoint(0x0777);
  for (sim::Interface &interface : keyboard.interfaces) interface.interfaceClass = 3;
  EmulatedPrinter &other = addPrinter(keyboard, {.busNumber = 1, .deviceAddress = 3, .sysName = "1-3"});
  other.unplug();
  RunningTool watch({"watch", "--class", "7", "--arrivals", "1", "--seconds", "60"});
  ASSERT_TRUE(watch.waitForError("watching for USB devices with an interface of class 7 (printer)"));
  // The device that must not match comes first. If it were counted, `--arrivals 1` would be used
  // up by it and the line printed would name the wrong device.
  other.plug();
  printer.plug();
  const ToolResult result = watch.finish();
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "arrived: USB device 0x3a5c:0x0101 at location 0x01200000, serial number OST0001\n");
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnLibusbTest, ResetSendsTheTwoControllerRequests) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  const ToolResult result = runTool({"reset", "--vendor", "3a5c", "--product", "0101"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  std::vector<std::pair<unsigned, Bytes>> vendorWrites;
  for (const ControlRecord &request : printer.controlRequests()) {
    // The printer records the other control requests of the run as well, so only vendor requests
    // to the device with request 0xA0 are kept.
    if (request.bmRequestType == USBmakebmRequestType(kUSBOut, kUSBVendor, kUSBDevice) && request.bRequest == 0xA0)
      vendorWrites.emplace_back(request.wValue, request.data);
  }
  // Both requests carry the same wValue and differ in their one data byte: 1 first, then 0. The
  // order is checked too, so the two swapped, or a third such request, would fail.
  EXPECT_THAT(vendorWrites,
              ElementsAre(std::pair<unsigned, Bytes>{0x7F92, Bytes{1}}, std::pair<unsigned, Bytes>{0x7F92, Bytes{0}}));
}

TEST_F(ToolOnLibusbTest, AnInterfaceHeldByAnotherProgramIsBusy) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.holdInterfaceElsewhere(true);
  const ToolResult result =
      runTool({"exchange", "--vendor", "3a5c", "--product", "0101", "--retries", "0", "--text", "STATUS?"});
  EXPECT_EQ(result.exitCode, 4) << describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("another program holds the device (kIOReturnExclusiveAccess"));
  // Being refused the interface must end the run before the request goes out.
  EXPECT_TRUE(printer.writes().empty());
}

TEST_F(ToolOnLibusbTest, APrinterPulledOutDuringAnExchangeHasGone) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  printer.vanishOnNextRead();  // the request goes out; the printer is gone when the answer is read
  const ToolResult result = runTool({"exchange", "--serial", "OST0001", "--text", "STATUS?"});
  // A device that has gone counts as not found (3), not as a failed transfer (6), even though the
  // exchange had begun.
  EXPECT_EQ(result.exitCode, 3) << describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("(kIOReturnNoDevice"));
  // The request did arrive, so it was reading the answer that failed and not sending the request.
  EXPECT_EQ(printer.writes(), std::vector<Bytes>{Bytes({'S', 'T', 'A', 'T', 'U', 'S', '?'})});
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

TEST_F(ToolOnLibusbTest, AMissingPrinterIsNothingFound) {
  // A printer of the same vendor is attached, so the run fails because product 0999 does not match
  // and not because the bus is empty.
  printerAnsweringStatus();
  const ToolResult result = runTool({"exchange", "--vendor", "3a5c", "--product", "0999", "00"});
  EXPECT_EQ(result.exitCode, 3) << describe(result);
  EXPECT_THAT(result.err, HasSubstr("0x3a5c:0x0999"));
}

// ---- print ----

// A job of `size` bytes that is no text.
std::string printJob(std::size_t size) {
  std::string bytes(size, '\0');
  // Gives 5, 18, 31 and so on, modulo 256: byte 19 is 252 and byte 20 is 265 - 256 = 9. As 13 is
  // odd, 256 bytes in a row hold each value once, zero and the line ends included. The bytes
  // depend on the position alone, so a test can build the job again to compare it.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + 5) & 0xFF);
  return bytes;
}

std::string received(const EmulatedPrinter &printer) {
  std::string bytes;
  // Joins the writes in the order they came, so the comparison with the job does not depend on how
  // the tool cut it into chunks.
  for (const Bytes &write : printer.writes()) bytes.append(write.begin(), write.end());
  return bytes;
}

class ToolPrintOnLibusbTest : public ToolOnLibusbTest {
 protected:
  // Six chunks of 16384 bytes make 98304, so a last piece of 1696 bytes is left over. That is no
  // multiple of the 64-byte packet, and the job ends with a short packet.
  static constexpr std::size_t kJobSize = 100000;
  // The printer has taken exactly this many bytes (or the limit passed, which only guards against
  // a hang).
  bool printerHasTaken(const EmulatedPrinter &printer, std::size_t bytes) {
    // Waiting for "at least" ends the wait at once when the printer has taken too much; the
    // comparison after it then fails the check without waiting for the limit.
    return runLoopUntil([&] { return printer.bytesWritten() >= bytes; }) && printer.bytesWritten() == bytes;
  }

  // Another printer for each case of a test, at a port of its own, told by its serial number.
  EmulatedPrinter &freshPrinter() {
    // Counted up first, because the address and `serial()` below both depend on it: the first
    // printer gets address 2, port 1-2 and JOB1, the second address 3, port 1-3 and JOB2.
    ++added_;
    const auto address = static_cast<std::uint8_t>(1 + added_);
    return addPrinter({.deviceAddress = address, .sysName = "1-" + std::to_string(address), .serialNumber = serial()});
  }
  // Names the printer added last, so a test has to call `freshPrinter` before it builds its
  // arguments. Before the first call this is JOB0, which no printer has.
  std::string serial() const { return "JOB" + std::to_string(added_); }

  ScratchDirectory scratch;

 private:
  int added_ = 0;
};

TEST_F(ToolPrintOnLibusbTest, SendsTheWholeFileInChunksAndGivesTheKernelDriverBack) {
  EmulatedPrinter &printer = printerAnsweringStatus();
  // Takes the "STATUS?" answers away; otherwise the data of the job would be answered with "?".
  printer.setResponder(nullptr);
  printer.bindKernelDriver("usblp");
  const std::string file = scratch.path("job.pcl");
  writeFile(file, printJob(kJobSize));
  const ToolResult result = runTool({"print", "--serial", "OST0001", file});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(received(printer), printJob(kJobSize));
  // 16 KiB is the largest write allowed, so the 100000 bytes need at least seven.
  for (const Bytes &write : printer.writes()) EXPECT_LE(write.size(), 16u * 1024u);
  EXPECT_THAT(printer.driverEvents(), ElementsAre("detach", "attach"));
  EXPECT_TRUE(printer.claimedInterfaces().empty());
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

// One way in which the printer stops taking data, and what the tool must make of it. `hint` is the
// start of the hint; more text may follow it.
struct Refusal {
  EmulatedPrinter::WriteRefusal how;
  int exitCode;
  const char *status;
  const char *hint;
};

TEST_F(ToolPrintOnLibusbTest, APrinterThatStopsTakingDataEndsTheJobWithItsStatusAndWhatWentOut) {
  const Refusal refusals[] = {
      {EmulatedPrinter::WriteRefusal::stall, 6, "kIOUSBPipeStalled", "the printer refused the data"},
      {EmulatedPrinter::WriteRefusal::hold, 6, "kIOUSBTransactionTimeout", "the printer took no data for 300 ms"},
      {EmulatedPrinter::WriteRefusal::vanish, 3, "kIOReturnNoDevice", "the printer was unplugged or switched off"},
  };
  const std::string file = scratch.path("job.pcl");
  writeFile(file, printJob(kJobSize));
  for (const Refusal &refusal : refusals) {
    SCOPED_TRACE(refusal.status);
    for (const bool json : {false, true}) {
      SCOPED_TRACE(json ? "json" : "text");
      // A fresh printer each time: the vanished one is gone for good.
      EmulatedPrinter &printer = freshPrinter();
      // 32768 bytes are two writes of 16 KiB, so the printer refuses in the middle of the job,
      // after some of it has been taken.
      printer.refuseWritesAfter(32768, refusal.how);
      // The limit of 300 ms matters for the printer that holds the data: its hint must name the
      // same time.
      std::vector<std::string> arguments{"print", "--serial", serial(), "--timeout", "300", file};
      if (json) arguments.emplace_back("--json");
      const ToolResult result = runTool(arguments);
      EXPECT_EQ(result.exitCode, refusal.exitCode) << describe(result);
      EXPECT_EQ(result.out, "");
      if (json) {
        // Parses the whole of standard error, so with --json nothing but the error document may be
        // there. Standard output stays empty in both forms.
        const nlohmann::json error = nlohmann::json::parse(result.err).at("error");
        EXPECT_EQ(error.at("status"), refusal.status);
        EXPECT_EQ(error.at("bytesSent"), 32768);
        EXPECT_EQ(error.at("bytesTotal"), kJobSize);
        EXPECT_EQ(error.at("exitCode"), refusal.exitCode);
      } else {
        EXPECT_THAT(result.err, HasSubstr("stopped after 32768 of 100000 bytes: "));
        EXPECT_THAT(result.err, HasSubstr(refusal.status));
        EXPECT_THAT(result.err, HasSubstr(std::string("Hint: ") + refusal.hint));
      }
      // The printer's own count has to agree with the 32768 bytes that the tool reported.
      EXPECT_EQ(printer.bytesWritten(), 32768u);
      // In the `hold` case a write was still waiting when the time ran out; it must be cancelled
      // and not left behind.
      EXPECT_EQ(printer.urbsInFlight(), 0u);
      EXPECT_FALSE(sanitizerReported(result)) << describe(result);
    }
  }
}

// Options for one run on a terminal. With -q nothing is drawn, and with --json the result document
// takes the place of the bar.
struct TerminalCase {
  std::vector<std::string> options;
  bool progress;  // a progress bar is expected
};

// `cat job.pcl | ostrel-usb print -` on a terminal: the progress bar is redrawn in place as the
// job goes out and ends with a line of its own. The test hands over half the job, waits until
// the printer has taken it, then the rest.
TEST_F(ToolPrintOnLibusbTest, DrawsAProgressBarOnATerminalAndNothingWithQuiet) {
  const TerminalCase cases[] = {{{}, true}, {{"-q"}, false}, {{"--json"}, false}};
  for (const TerminalCase &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    EmulatedPrinter &printer = freshPrinter();
    std::vector<std::string> arguments{"print", "--serial", serial(), "-"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    RunningTool tool(arguments, ToolStart{.inputPipe = true, .terminal = true});
    const std::string first = printJob(kJobSize).substr(0, 40000);
    ASSERT_TRUE(tool.writeInput(first));
    // Makes sure that a state before the end exists to be drawn: with the rest held back, the job
    // cannot be finished yet. The `finish` in the message runs only if the check fails, so it does
    // not end the tool in a good run.
    ASSERT_TRUE(printerHasTaken(printer, first.size())) << describe(tool.finish());
    ASSERT_TRUE(tool.writeInput(printJob(kJobSize).substr(first.size())));
    // The end of the input is what completes a job read from "-"; without it the tool would go on
    // waiting for data.
    tool.closeInput();
    const ToolResult result = tool.finish();
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(received(printer), printJob(kJobSize));
    if (!c.progress) {
      if (c.options == std::vector<std::string>{"--json"}) {
        // The whole output must parse as one document, so the text of a progress bar in it would
        // fail the test here.
        EXPECT_EQ(nlohmann::json::parse(result.out).at("bytesSent"), kJobSize);
      } else {
        EXPECT_EQ(result.out, "");
      }
      continue;
    }
    // At least the state after the first chunk and the last state, each drawn over the one before.
    EXPECT_GE(std::count(result.out.begin(), result.out.end(), '\r'), 2) << result.out;
    EXPECT_EQ(result.out.front(), '\r');
    ASSERT_EQ(result.out.back(), '\n');
    // Each state starts with a carriage return, so the text after the last one is the final state,
    // with its line end.
    const std::string last = result.out.substr(result.out.rfind('\r') + 1);
    // 100000 / 1024 is 97.66, shown as 97.7. No total and no percentage are expected, because the
    // size of a job from a pipe is not known beforehand.
    EXPECT_THAT(last, HasSubstr("97.7 KiB sent, "));
    EXPECT_THAT(last, HasSubstr("/s, done in "));
    EXPECT_THAT(result.out, ::testing::Not(HasSubstr("ostrel-usb:")));
    EXPECT_FALSE(sanitizerReported(result)) << describe(result);
  }
}

TEST_F(ToolPrintOnLibusbTest, AFileOnATerminalShowsHowFarTheJobHasGot) {
  EmulatedPrinter &printer = addPrinter({.sysName = "1-2"});
  const std::string file = scratch.path("job.pcl");
  writeFile(file, printJob(kJobSize));
  RunningTool tool({"print", "--serial", "OST0001", file}, ToolStart{.terminal = true});
  const ToolResult result = tool.finish();
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(printer.bytesWritten(), kJobSize);
  const std::string last = result.out.substr(result.out.rfind('\r') + 1);
  // The size of a file is known, so the bar has a percentage and a total here, unlike the bar for
  // a job read from a pipe.
  EXPECT_THAT(last, ::testing::StartsWith("100% [====================] 97.7 KiB of 97.7 KiB, "));
  EXPECT_THAT(last, ::testing::EndsWith("\n"));
}

TEST_F(ToolPrintOnLibusbTest, NoProgressBarWhenStandardErrorIsAPipe) {
  EmulatedPrinter &printer = addPrinter({.sysName = "1-2"});
  // The input is a pipe as in the test on a terminal; the missing terminal is the difference that
  // must keep the bar away, with no option given to silence it.
  RunningTool tool({"print", "--serial", "OST0001", "-"}, ToolStart{.inputPipe = true});
  ASSERT_TRUE(tool.writeInput(printJob(kJobSize)));
  tool.closeInput();
  const ToolResult result = tool.finish();
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(printer.bytesWritten(), kJobSize);
}

struct SignalDuringAJob {
  int signal;
  const char *name;
  std::size_t taken;  // what the printer takes before it takes nothing
};

// The printer takes nothing more, and the tool would wait a day for it: a signal stops the job at
// once and the tool says how much the printer took.
TEST_F(ToolPrintOnLibusbTest, ASignalStopsAJobAtOnceWhileThePrinterTakesNothing) {
  // The first case has nothing taken, so the message must be right for 0 bytes as well. The second
  // has 131072, eight writes of 16 KiB. Both are well below the 1048576 bytes of the job, so it
  // cannot end by itself.
  const SignalDuringAJob cases[] = {{SIGTERM, "SIGTERM", 0}, {SIGINT, "SIGINT", 131072}};
  constexpr std::size_t kLongJob = 1024 * 1024;
  const std::string file = scratch.path("long.pcl");
  writeFile(file, printJob(kLongJob));
  for (const SignalDuringAJob &c : cases) {
    SCOPED_TRACE(c.name);
    EmulatedPrinter &printer = freshPrinter();
    printer.refuseWritesAfter(c.taken, EmulatedPrinter::WriteRefusal::hold);
    RunningTool tool({"print", "--serial", serial(), "--timeout", "86400000", file});
    // Waits for a held write as well as for the count, so that the signal meets the tool while a
    // transfer is stuck and not between two writes.
    ASSERT_TRUE(runLoopUntil([&] { return printer.bytesWritten() == c.taken && printer.writesHeld() > 0; }))
        << describe(tool.finish());
    ASSERT_TRUE(tool.signal(c.signal));
    const ToolResult result = tool.finish();
    // The shell's convention for a program ended by a signal: 143 for SIGTERM (15) and 130 for
    // SIGINT (2).
    EXPECT_EQ(result.exitCode, 128 + c.signal) << describe(result);
    EXPECT_THAT(result.err, HasSubstr(std::string("ostrel-usb: printing stopped by ") + c.name + " after " +
                                      std::to_string(c.taken) + " of " + std::to_string(kLongJob) + " bytes"));
    EXPECT_EQ(printer.bytesWritten(), c.taken);
    // The held write has to be cancelled before the tool ends, although its own timeout is still
    // far away.
    EXPECT_EQ(printer.urbsInFlight(), 0u);
    EXPECT_TRUE(printer.claimedInterfaces().empty());
    EXPECT_FALSE(sanitizerReported(result)) << describe(result);
  }
}

TEST_F(ToolPrintOnLibusbTest, CtrlCStopsAJobThatWaitsForMoreInputAndSaysHowMuchWentOut) {
  EmulatedPrinter &printer = addPrinter({.sysName = "1-2"});
  printer.bindKernelDriver("usblp");
  RunningTool tool({"print", "--serial", "OST0001", "-"}, ToolStart{.inputPipe = true});
  // The input is left open after these bytes, so the tool cannot take the job as complete and has
  // to wait for more.
  ASSERT_TRUE(tool.writeInput(printJob(20000)));
  // The tool has sent what it was given and waits for more.
  ASSERT_TRUE(printerHasTaken(printer, 20000)) << describe(tool.finish());
  ASSERT_TRUE(tool.signal(SIGINT));
  const ToolResult result = tool.finish();
  EXPECT_EQ(result.exitCode, 130) << describe(result);
  EXPECT_EQ(result.out, "");
  // Gives no "of" and no total, unlike the message for a file, since the length of the input is
  // unknown.
  EXPECT_THAT(result.err, HasSubstr("ostrel-usb: printing stopped by SIGINT after 20000 bytes"));
  EXPECT_EQ(printer.bytesWritten(), 20000u);
  EXPECT_TRUE(printer.claimedInterfaces().empty());
  // Stopping by a signal must still close the interface and give the driver back, as the normal
  // end of a job does.
  EXPECT_EQ(printer.boundDriver(), "usblp");
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
}

}  // namespace
}  // namespace ostrel::test
