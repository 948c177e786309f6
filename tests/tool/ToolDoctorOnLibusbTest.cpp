// `ostrel-usb doctor` on the libusb bus over printers emulated with umockdev, one cause a case: no
// USB at all, a node the user may not write, the udev rule there or not, the user's groups, a
// kernel driver bound, another process holding the node, an IPP-over-USB daemon holding its
// interface, a claimed printer interface, the device ID answered or not. The doctor changes
// nothing: the kernel driver stays bound and nothing is claimed.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EmulatedTestbed.h"
#include "NodeAccess.h"
#include "RealPrinters.h"
#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char *kRule = "70-ostrel-usb-printers.rules";

class ToolDoctorOnLibusbTest : public EmulatedTestbedTest {
 protected:
  // doctor --json, with the udev rule's folder the test's own (holding the rule when asked).
  nlohmann::json doctor(std::vector<std::string> arguments, int exitCode, bool ruleInstalled = false) {
    if (ruleInstalled) writeFile(rules.path(kRule), "# the rule\n");
    arguments.insert(arguments.begin(), {"doctor", "--json"});
    const ToolResult result =
        runTool(arguments, ToolStart{.extraEnvironment = {"OSTREL_USB_UDEV_RULES_DIRS=" + rules.path("")}});
    EXPECT_EQ(result.exitCode, exitCode) << describe(result);
    EXPECT_FALSE(sanitizerReported(result)) << describe(result);
    last = result;
    return result.exitCode == exitCode ? nlohmann::json::parse(result.out) : nlohmann::json::object();
  }

  // The one finding of that check among a device's (or the system's) findings.
  static nlohmann::json findingOf(const nlohmann::json &findings, const std::string &check) {
    nlohmann::json found;
    for (const nlohmann::json &finding : findings)
      if (finding.at("check") == check) {
        EXPECT_TRUE(found.is_null()) << "two findings of " << check;
        found = finding;
      }
    EXPECT_FALSE(found.is_null()) << "no finding of " << check << " in " << findings.dump();
    return found;
  }

  // Another program with the printer's node open, as a daemon that uses it has.
  class NodeHeldOpen {
   public:
    explicit NodeHeldOpen(const std::string &node) : fd_(::open(node.c_str(), O_RDWR | O_CLOEXEC)) {}
    ~NodeHeldOpen() {
      if (fd_ >= 0) ::close(fd_);
    }
    NodeHeldOpen(const NodeHeldOpen &) = delete;
    NodeHeldOpen &operator=(const NodeHeldOpen &) = delete;
    bool held() const { return fd_ >= 0; }

   private:
    int fd_;
  };

  // "process 1234 (name)", as the doctor names this test's process.
  static std::string thisProcess() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return "process " + std::to_string(getpid()) + " (" + name + ")";
  }

  ScratchDirectory rules;
  ToolResult last;
};

TEST_F(ToolDoctorOnLibusbTest, AMachineWithoutUsbIsToldFromOneWithoutAPrinter) {
  // The testbed holds no device at all: there is no /dev/bus/usb, as in a container.
  const nlohmann::json none = doctor({}, 1);
  const nlohmann::json usb = findingOf(none.at("findings"), "usb");
  EXPECT_EQ(usb.at("verdict"), "problem");
  EXPECT_EQ(usb.at("message"),
            "cannot reach the USB devices of this system: there is no /dev/bus/usb: no USB controller, or a container "
            "or virtual machine without the host's USB devices");
  EXPECT_THAT(usb.at("hint").get<std::string>(), StartsWith("give the container the host's /dev/bus/usb"));
  EXPECT_TRUE(none.at("devices").empty());

  // USB, and a device that is no printer: nothing to examine, and that is said.
  sim::Device keyboard = testPrinterWithStatusEndpoint(0x0777);
  for (sim::Interface &interface : keyboard.interfaces) interface.interfaceClass = 3;
  addPrinter(keyboard, {.busNumber = 1, .deviceAddress = 3, .sysName = "1-3"});
  const nlohmann::json noPrinter = doctor({}, 3);
  EXPECT_EQ(findingOf(noPrinter.at("findings"), "usb").at("verdict"), "ok");
  EXPECT_EQ(findingOf(noPrinter.at("findings"), "devices").at("message"),
            "no USB device with an interface of class 7 (printer) is attached (USB itself is reached)");
}

TEST_F(ToolDoctorOnLibusbTest, AReachablePrinterWithItsKernelDriverIsLeftAsItWas) {
  PrinterDescription description;
  description.deviceIdAnswers = {{0, sim::deviceIdAnswer("MFG:Ostrel;MDL:Desk Printer;")}};
  EmulatedPrinter &printer = addPrinter(description);
  printer.bindKernelDriver("usblp");
  const nlohmann::json result = doctor({}, 0, true);
  ASSERT_EQ(result.at("devices").size(), 1u);
  const nlohmann::json &device = result.at("devices").at(0);
  EXPECT_EQ(device.at("serialNumber"), "OST0001");
  EXPECT_TRUE(device.at("reachable"));
  const nlohmann::json node = findingOf(device.at("findings"), "node");
  EXPECT_EQ(node.at("verdict"), "ok");
  EXPECT_THAT(node.at("message").get<std::string>(), HasSubstr(": you may read and write it, as its owner"));
  EXPECT_EQ(findingOf(device.at("findings"), "kernelDriver").at("message"),
            "interface 0 (7/1/2 printer, bidirectional): kernel driver usblp bound; opening the interface detaches it "
            "and closing gives it back, which you may");
  EXPECT_EQ(findingOf(device.at("findings"), "deviceId").at("message"),
            "interface 0 device ID: MFG:Ostrel;MDL:Desk Printer;");
  EXPECT_EQ(device.at("deviceNode").at("path"), "/dev/bus/usb/001/002");
  EXPECT_TRUE(device.at("deviceNode").at("readWrite"));
  // It claimed nothing and detached nothing.
  EXPECT_TRUE(printer.driverEvents().empty());
  EXPECT_EQ(printer.boundDriver(), "usblp");
  EXPECT_TRUE(printer.claimedInterfaces().empty());

  // In words, each device under its line, with the verdict last.
  const ToolResult text =
      runTool({"doctor"}, ToolStart{.extraEnvironment = {"OSTREL_USB_UDEV_RULES_DIRS=" + rules.path("")}});
  EXPECT_EQ(text.exitCode, 0) << describe(text);
  EXPECT_THAT(text.out, HasSubstr("\nBus 001 Device 002: ID 3a5c:0101 Ostrel Ostrel Desk Printer, serial OST0001, "
                                  "location 0x01200000\n  ok: node /dev/bus/usb/001/002: owner "));
  EXPECT_THAT(text.out, HasSubstr("  ok: interface 0 device ID: MFG:Ostrel;MDL:Desk Printer;\n  => can be reached\n"));
}

TEST_F(ToolDoctorOnLibusbTest, TheUdevRuleAndTheUsersGroupsAreSaid) {
  addPrinter();
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "installed" : "not installed");
    const nlohmann::json result = doctor({}, 0, installed);
    const nlohmann::json rule = findingOf(result.at("findings"), "udevRule");
    EXPECT_EQ(rule.at("verdict"), installed ? "ok" : "note");
    EXPECT_EQ(rule.at("message"),
              std::string("udev rule ") + kRule + ": " +
                  (installed ? "installed in " + rules.path("") : "not installed (not in " + rules.path("") + ")"));
    EXPECT_EQ(result.at("udevRule").at("installedIn"), installed ? nlohmann::json(rules.path("")) : nlohmann::json());
  }
  const nlohmann::json result = doctor({}, 0);
  EXPECT_EQ(result.at("user").at("uid"), geteuid());
  std::vector<gid_t> expected{getegid()};
  std::vector<gid_t> supplementary(static_cast<std::size_t>(getgroups(0, nullptr)));
  getgroups(static_cast<int>(supplementary.size()), supplementary.data());
  for (const gid_t group : supplementary)
    if (std::find(expected.begin(), expected.end(), group) == expected.end()) expected.push_back(group);
  std::vector<gid_t> said;
  for (const nlohmann::json &group : result.at("user").at("groups")) said.push_back(group.at("gid"));
  EXPECT_EQ(said, expected);
}

// A node the user may not write: no exchange, no detaching of the kernel driver, and the doctor
// says why and what gives access.
TEST_F(ToolDoctorOnLibusbTest, ANodeTheUserMayNotWriteIsPermissionDenied) {
  EmulatedPrinter &printer = addPrinter();
  printer.bindKernelDriver("usblp");
  const NodeWithoutWriteAccess node(printer.nodeFile());
  nlohmann::json result;
  const bool ran = runMeetingFileModes([&] { result = doctor({"--serial", "OST0001"}, 5); });
  if (!ran) GTEST_SKIP() << "this process cannot give up overriding file modes";
  ASSERT_EQ(result.at("devices").size(), 1u) << last.out;
  const nlohmann::json &device = result.at("devices").at(0);
  EXPECT_FALSE(device.at("reachable"));
  const nlohmann::json access = findingOf(device.at("findings"), "node");
  EXPECT_EQ(access.at("verdict"), "problem");
  const std::string owner = getpwuid(geteuid()) != nullptr ? getpwuid(geteuid())->pw_name : std::to_string(geteuid());
  EXPECT_THAT(access.at("message").get<std::string>(),
              HasSubstr("node /dev/bus/usb/001/002: owner " + owner + ", group "));
  EXPECT_THAT(access.at("message").get<std::string>(),
              HasSubstr(", mode 0444 (r--r--r--): you may not read and write it: its owner, you, may not"));
  EXPECT_THAT(access.at("hint").get<std::string>(), HasSubstr(std::string("install the udev rule ") + kRule));
  EXPECT_EQ(findingOf(device.at("findings"), "kernelDriver").at("message"),
            "interface 0 (7/1/2 printer, bidirectional): kernel driver usblp bound; opening the interface detaches it "
            "and closing gives it back, but detaching needs write access to the node, which you lack");
  EXPECT_FALSE(device.at("deviceNode").at("readWrite"));
  EXPECT_EQ(printer.boundDriver(), "usblp");
}

TEST_F(ToolDoctorOnLibusbTest, AnotherProcessWithTheNodeOpenIsNamed) {
  EmulatedPrinter &printer = addPrinter();
  const NodeHeldOpen held(printer.devnode());
  ASSERT_TRUE(held.held());
  const nlohmann::json result = doctor({}, 0);
  const nlohmann::json &device = result.at("devices").at(0);
  EXPECT_EQ(findingOf(device.at("findings"), "holders").at("message"),
            thisProcess() + " has the node open (which takes no interface, but it may claim one)");
  ASSERT_EQ(device.at("deviceNode").at("heldOpenBy").size(), 1u);
  EXPECT_EQ(device.at("deviceNode").at("heldOpenBy").at(0).at("pid"), getpid());
  EXPECT_TRUE(device.at("reachable"));
}

struct ClaimCase {
  const char *label;
  RealPrinter (*printer)();
  unsigned claimed;  // the interface another program claimed through usbfs
  int exitCode;
  const char *verdict;
  const char *claimedBy;
  const char *hintStart;
};

class ToolDoctorClaimTest : public ToolDoctorOnLibusbTest, public ::testing::WithParamInterface<ClaimCase> {};

// A program that claimed an interface shows as the usbfs driver of it; the doctor names the
// processes that hold the node, and whether they keep the printer from being reached.
TEST_P(ToolDoctorClaimTest, AClaimedInterfaceIsSaidWithWhoHoldsIt) {
  const ClaimCase &c = GetParam();
  const RealPrinter real = c.printer();
  EmulatedPrinter &printer = addPrinter(real.description);
  printer.bindKernelDriver("usbfs", c.claimed);
  printer.holdInterfaceElsewhere(true, c.claimed);
  const NodeHeldOpen held(printer.devnode());
  ASSERT_TRUE(held.held());
  const nlohmann::json result = doctor({"--serial", real.description.serialNumber}, c.exitCode);
  ASSERT_EQ(result.at("devices").size(), 1u);
  const nlohmann::json &device = result.at("devices").at(0);
  const nlohmann::json claimed = findingOf(device.at("findings"), "claimed");
  EXPECT_EQ(claimed.at("verdict"), c.verdict);
  EXPECT_THAT(claimed.at("message").get<std::string>(), StartsWith("interface " + std::to_string(c.claimed) + " ("));
  EXPECT_THAT(
      claimed.at("message").get<std::string>(),
      HasSubstr(std::string(" is claimed through usbfs ") + c.claimedBy + ": " + thisProcess() + " has the node open"));
  EXPECT_THAT(claimed.at("hint").get<std::string>(), StartsWith(c.hintStart));
  EXPECT_EQ(device.at("reachable"), c.exitCode == 0);
  EXPECT_TRUE(printer.claimedInterfaces().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Claims, ToolDoctorClaimTest,
    ::testing::Values(
        // The printer interface of the standard printer, claimed by a program: busy.
        ClaimCase{"PrinterInterfaceClaimed",
                  [] { return RealPrinter{"Standard", PrinterDescription{}, 0, 7, 0, {}, 1, 0x82}; }, 0, 4, "problem",
                  "by another program", "close that program"},
        // An IPP-over-USB daemon on an interface of IPP-over-USB beside the printer's own: a note.
        ClaimCase{"IppOverUsbBeside", inkjetMultifunction, 3, 0, "note",
                  "by an IPP-over-USB daemon (it has an IPP-over-USB alternate)", "it shares the printer"},
        // The daemon on the printer's own interface (its IPP-over-USB alternate): busy.
        ClaimCase{"IppOverUsbOnThePrinterInterface", laserMultifunction, 1, 4, "problem",
                  "by an IPP-over-USB daemon (it has an IPP-over-USB alternate)", "stop the IPP-over-USB daemon"}),
    [](const ::testing::TestParamInfo<ClaimCase> &claim) { return std::string(claim.param.label); });

TEST_F(ToolDoctorOnLibusbTest, ADeviceIdThatIsNotAnsweredIsANote) {
  addPrinter();  // the standard printer stalls GET_DEVICE_ID when no answer is given
  const nlohmann::json result = doctor({}, 0);
  const nlohmann::json id = findingOf(result.at("devices").at(0).at("findings"), "deviceId");
  EXPECT_EQ(id.at("verdict"), "note");
  EXPECT_EQ(id.at("message"),
            "interface 0 device ID: not answered: the endpoint stalled (kIOUSBPipeStalled, 0xe000404f)");
}

}  // namespace
}  // namespace ostrel::test
