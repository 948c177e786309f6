// Why a printer can or cannot be reached, and what to do: the doctor's reasoning over what it
// found out (the user, the udev rule, the device node, the interfaces' drivers, the processes that
// hold the node, the device ID), apart from how it finds those out, so that every cause can be
// reasoned about on its own.
#ifndef OSTREL_USB_TOOL_DIAGNOSIS_H
#define OSTREL_USB_TOOL_DIAGNOSIS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeviceNode.h"
#include "ExitCode.h"
#include "NodeHolders.h"
#include "OstrelUsbXface/platform/IOKitUSB.h"
#include "UserIdentity.h"

namespace ostrel::tool {

struct Finding {
  enum class Verdict { ok, note, problem };
  std::string check;  // "user", "udevRule", "node", "kernelDriver", "claimed", "holders", "deviceId"
  Verdict verdict = Verdict::ok;
  std::string message;
  std::string hint;                          // what to do; empty when there is nothing to do
  ExitCode exitCode = ExitCode::otherError;  // of a problem: why the printer cannot be reached
};

const char *verdictName(Finding::Verdict verdict);  // "ok", "note", "problem"

struct SystemFacts {
  UserIdentity user;
  std::optional<gid_t> lpGroup;               // the system's lp group, when it has one
  std::optional<std::string> udevRuleFolder;  // where the rule is installed; none: it is not
};

struct InterfaceFacts {
  std::uint8_t number = 0;
  std::uint8_t interfaceClass = 0;  // as it is presented
  std::uint8_t subClass = 0;
  std::uint8_t protocol = 0;
  std::string kernelDriver;          // "usblp"; "usbfs": a program claimed it; empty: none
  bool ippOverUsbAlternate = false;  // one of its alternates is IPP over USB (7/1/4)
  bool printer = false;              // an interface a command talks to (of the class asked for)
  bool deviceIdAsked = false;
  std::optional<std::string> deviceId;  // the answer, as text
  IOReturn deviceIdStatus = kIOReturnSuccess;
};

struct PrinterFacts {
  std::optional<DeviceNodeFacts> node;  // none: the bus has no device nodes (a simulated one)
  std::vector<InterfaceFacts> interfaces;
  std::vector<NodeHolder> holders;  // other processes with the node open
};

// About the system, whatever the printer: who the user is, the lp group, the udev rule.
std::vector<Finding> systemFindings(const SystemFacts &system);
// About one printer, in the order a person would look: the node, each interface, the processes
// holding the node, the device ID.
std::vector<Finding> printerFindings(const SystemFacts &system, const PrinterFacts &printer);
// The first problem among the findings, or nullptr: the printer can be reached.
const Finding *firstProblem(const std::vector<Finding> &findings);

}  // namespace ostrel::tool

#endif
