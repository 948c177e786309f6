/*
 * Turns facts already gathered about the user, the system and one printer into ordered findings,
 * each with a verdict, a message, and for some a hint and an exit code. Whether the node is
 * reachable is decided by the result of really opening it; the mode bits serve to explain that
 * result and to choose the advice. A printer's findings run from the node through its interfaces
 * to the device ID, and the first one that is a problem stands for why the printer cannot be
 * reached. Findings about the system are at most notes, so they do not name such a problem.
 */
#include "Diagnosis.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "StatusWords.h"
#include "UdevRule.h"
#include "UsbWords.h"

namespace ostrel::tool {
namespace {

using Verdict = Finding::Verdict;

constexpr const char *kManual = "`man ostrel-usb`, section REAL PRINTERS";

// The code counts for problems alone, so findings that are ok or a note leave it at its default.
Finding finding(const char *check, Verdict verdict, std::string message, std::string hint = {},
                ExitCode code = ExitCode::otherError) {
  return Finding{check, verdict, std::move(message), std::move(hint), code};
}

std::string joinGroup(const std::string &group) {
  return "join group " + group + " (sudo usermod -aG " + group + " \"$USER\", then log out and in again)";
}

// The nine permission bits take four characters at most, as 0660 gives "0660", so eight bytes hold
// the text and its terminator.
std::string octal(mode_t permissions) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(permissions));
  return text;
}

// The three permission bits of the class the system judges the user by: the owner's, the group's
// or everyone's.
unsigned bitsFor(const SystemFacts &system, const DeviceNodeFacts &node) {
  // The first class that fits decides, even when a later one would allow more: with mode 0060 the
  // owner gets 0, although a member of the group gets 6.
  if (system.user.uid == node.owner) return (node.permissions >> 6) & 7;
  if (system.user.inGroup(node.group)) return (node.permissions >> 3) & 7;
  return node.permissions & 7;
}

// Read is 4 and write is 2, and both are needed; execute is ignored, so 7 passes like 6 while 4
// does not.
bool readWrite(unsigned bits) { return (bits & 6) == 6; }

// Meant for a node that did open. The mode is tried first as the reason; where it does not grant
// read and write, something beyond it did, which is root's privilege or else an access control
// list.
std::string whyAllowed(const SystemFacts &system, const DeviceNodeFacts &node) {
  const bool owner = system.user.uid == node.owner;
  const bool member = !owner && system.user.inGroup(node.group);
  if (readWrite(bitsFor(system, node)))
    return owner ? "as its owner" : member ? "as a member of group " + node.groupName : "as everyone may";
  if (system.user.uid == 0) return "as root";
  return "through an access control list (the udev rule's uaccess tag gives the user at the seat one)";
}

// Checks the classes in the order of bitsFor, so the last three lines concern a user who is
// neither owner nor group member. For such a user, mode 0660 blames the missing membership, 0600
// names the owner as the one who may, and 0440 ends at "nobody may".
std::string whyRefused(const SystemFacts &system, const DeviceNodeFacts &node) {
  if (system.user.uid == node.owner) return "its owner, you, may not";
  if (system.user.inGroup(node.group)) return "group " + node.groupName + ", which you are in, may not";
  if (readWrite((node.permissions >> 3) & 7)) return "you are not in group " + node.groupName + ", which may";
  if (readWrite((node.permissions >> 6) & 7)) return "only its owner, " + node.ownerName + ", may";
  return "nobody may";
}

// What gives the user access: the group that has it, and the udev rule (installed, or applied).
std::string accessHint(const SystemFacts &system, const DeviceNodeFacts &node) {
  // Joining the group is advised only when it would help: the user is outside it and its bits
  // allow reading and writing. With mode 0600 the hint is the udev rule alone; with 0660 it is
  // both, joined by "; or ".
  std::string hint;
  if (!system.user.inGroup(node.group) && readWrite((node.permissions >> 3) & 7)) hint = joinGroup(node.groupName);
  const std::string rule =
      system.udevRuleFolder
          ? std::string("the udev rule installed in ") + *system.udevRuleFolder +
                " has not been applied to this printer: sudo udevadm trigger --subsystem-match=usb --action=change, "
                "or unplug the printer and plug it in again"
          : std::string("install the udev rule ") + kUdevRuleName +
                ", which gives the user at the seat and group lp access to printers (" + kManual + ")";
  return hint.empty() ? rule : hint + "; or " + rule;
}

// A failed stat comes first because owner, group and mode hold nothing then. After it the result
// of the open alone sets the verdict, so access given by a list or by privilege counts as ok even
// where the mode refuses it.
Finding nodeFinding(const SystemFacts &system, const DeviceNodeFacts &node) {
  if (node.statError != 0) {
    return finding("node", Verdict::problem, "node " + node.path + ": " + std::strerror(node.statError),
                   "the printer may have left: `ostrel-usb list` shows what is attached", ExitCode::nothingFound);
  }
  const std::string what = "node " + node.path + ": owner " + node.ownerName + ", group " + node.groupName + ", mode " +
                           octal(node.permissions) + " (" + permissionText(node.permissions) + ")";
  if (node.openError == 0)
    return finding("node", Verdict::ok, what + ": you may read and write it, " + whyAllowed(system, node));
  if (node.openError == EACCES || node.openError == EPERM) {
    return finding("node", Verdict::problem, what + ": you may not read and write it: " + whyRefused(system, node),
                   accessHint(system, node), ExitCode::permissionDenied);
  }
  // Errors other than a refusal are not explained by owner, group or mode, so no access hint is
  // given and the exit code stays general.
  return finding("node", Verdict::problem, what + ": it cannot be opened: " + std::strerror(node.openError), {},
                 ExitCode::otherError);
}

std::string interfaceWords(const InterfaceFacts &interface) {
  return "interface " + std::to_string(interface.number) + " (" +
         describeInterface(interface.interfaceClass, interface.subClass, interface.protocol) + ")";
}

std::string holdersWords(const PrinterFacts &printer) {
  if (printer.holders.empty()) {
    const std::string path = printer.node ? printer.node->path : std::string("the node");
    return "no process of yours has the node open (`sudo fuser -v " + path + "` shows those of other users)";
  }
  // Commas separate the holders except before the last, which gets " and ": three read "process 10
  // (a), process 12 (b) and process 15 (c) have the node open".
  std::string text;
  for (std::size_t i = 0; i < printer.holders.size(); ++i) {
    text += (i == 0                            ? ""
             : i + 1 == printer.holders.size() ? " and "
                                               : ", ") +
            std::string("process ") + std::to_string(printer.holders[i].pid) + " (" + printer.holders[i].command + ")";
  }
  return text + (printer.holders.size() == 1 ? " has" : " have") + " the node open";
}

// An interface a program claimed: the printer's own (it is busy), or one beside it.
Finding claimedFinding(const InterfaceFacts &interface, const PrinterFacts &printer) {
  const std::string by = interface.ippOverUsbAlternate ? " by an IPP-over-USB daemon (it has an IPP-over-USB "
                                                         "alternate)"
                                                       : " by another program";
  const std::string message =
      interfaceWords(interface) + " is claimed through usbfs" + by + ": " + holdersWords(printer);
  // A claim on a neighbouring interface leaves the printer's own free, so it is a note and
  // firstProblem passes over it. The claim below is on the interface a command would use, hence a
  // problem with the exit code for a busy device.
  if (!interface.printer) {
    return finding("claimed", Verdict::note, message + "; the printer's own interface is another",
                   interface.ippOverUsbAlternate
                       ? "it shares the printer with programs that print over IPP; stop it if the printer does not "
                         "answer you"
                       : "");
  }
  return finding("claimed", Verdict::problem, message,
                 interface.ippOverUsbAlternate
                     ? "stop the IPP-over-USB daemon while you talk to the printer directly (it gives the printer to "
                       "programs that print over IPP)"
                     : "close that program, or wait until it lets go (commands with --retries wait for it)",
                 ExitCode::deviceBusy);
}

Finding driverFinding(const InterfaceFacts &interface, const PrinterFacts &printer) {
  // A printer without a node, on a simulated bus, has no permissions to lack and counts as
  // writable.
  const bool writable = !printer.node || printer.node->openError == 0;
  return finding("kernelDriver", Verdict::note,
                 interfaceWords(interface) + ": kernel driver " + interface.kernelDriver +
                     " bound; opening the interface detaches it and closing gives it back" +
                     (writable ? ", which you may" : ", but detaching needs write access to the node, which you lack"));
}

}  // namespace

const char *verdictName(Finding::Verdict verdict) {
  switch (verdict) {
    case Verdict::ok:
      return "ok";
    case Verdict::note:
      return "note";
    case Verdict::problem:
      return "problem";
  }
  // Reached only by a value outside the three enumerators; the switch has no default.
  return "problem";
}

std::vector<Finding> systemFindings(const SystemFacts &system) {
  std::vector<Finding> findings;
  std::string groups;
  for (const GroupName &group : system.user.groups)
    groups += (groups.empty() ? "" : ", ") + group.name + " (" + std::to_string(group.id) + ")";
  findings.push_back(
      finding("user", Verdict::ok,
              "you: uid " + std::to_string(system.user.uid) + " (" + system.user.name + "), groups " + groups));
  // Left out for root, whose access does not hang on the group, and on a system that has no lp
  // group.
  if (system.lpGroup && system.user.uid != 0) {
    if (system.user.inGroup(*system.lpGroup)) {
      findings.push_back(finding("lpGroup", Verdict::ok, "you are in group lp, which Debian gives printers' nodes"));
    } else {
      findings.push_back(finding("lpGroup", Verdict::note,
                                 "you are not in group lp, which Debian gives printers' nodes", joinGroup("lp")));
    }
  }
  if (system.udevRuleFolder) {
    findings.push_back(finding("udevRule", Verdict::ok,
                               std::string("udev rule ") + kUdevRuleName + ": installed in " + *system.udevRuleFolder));
  } else {
    std::string folders;
    for (const std::string &folder : udevRuleFolders()) folders += (folders.empty() ? "" : ", ") + folder;
    findings.push_back(finding("udevRule", Verdict::note,
                               std::string("udev rule ") + kUdevRuleName + ": not installed (not in " + folders + ")",
                               std::string("install it; the ostrel-usb package does (") + kManual + ")"));
  }
  return findings;
}

std::vector<Finding> printerFindings(const SystemFacts &system, const PrinterFacts &printer) {
  std::vector<Finding> findings;
  if (printer.node) {
    findings.push_back(nodeFinding(system, *printer.node));
  } else {
    findings.push_back(finding("node", Verdict::ok, "no device node: the device is on a simulated bus"));
  }
  // Remembers that a claimed finding has already listed the holders, so that they are not reported
  // a second time below.
  bool claimed = false;
  for (const InterfaceFacts &interface : printer.interfaces) {
    // usbfs is tested before the printer flag, so a claim is reported on whichever interface it
    // is; ordinary drivers and free interfaces are reported for the printer's own only.
    if (interface.kernelDriver == "usbfs") {
      findings.push_back(claimedFinding(interface, printer));
      claimed = true;
    } else if (interface.printer && !interface.kernelDriver.empty()) {
      findings.push_back(driverFinding(interface, printer));
    } else if (interface.printer) {
      findings.push_back(
          finding("kernelDriver", Verdict::ok, interfaceWords(interface) + ": no kernel driver, no program holds it"));
    }
  }
  // Opening a node takes no interface: a holder matters when it claims one, said above.
  if (!claimed && !printer.holders.empty()) {
    findings.push_back(
        finding("holders", Verdict::note, holdersWords(printer) + " (which takes no interface, but it may claim one)"));
  }
  // A second pass, so that device IDs come after the drivers of all interfaces and after the
  // holders. An interface that was not asked is passed over, which keeps it apart from one that
  // was asked and gave no answer.
  for (const InterfaceFacts &interface : printer.interfaces) {
    if (!interface.printer || !interface.deviceIdAsked) continue;
    const std::string what = "interface " + std::to_string(interface.number) + " device ID: ";
    if (interface.deviceId) {
      findings.push_back(finding("deviceId", Verdict::ok, what + *interface.deviceId));
    } else {
      findings.push_back(
          finding("deviceId", Verdict::note, what + "not answered: " + describe(interface.deviceIdStatus)));
    }
  }
  return findings;
}

// The order of the findings decides: when the node is refused and an interface is claimed too, the
// node's problem is returned, with permissionDenied and not deviceBusy. The pointer leads into the
// caller's vector, so it holds only while that vector lives and is not changed.
const Finding *firstProblem(const std::vector<Finding> &findings) {
  for (const Finding &found : findings)
    if (found.verdict == Verdict::problem) return &found;
  return nullptr;
}

}  // namespace ostrel::tool
