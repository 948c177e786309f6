// The doctor's reasoning about a device node, for owners, groups and modes no test machine can
// set up: who may read and write it, why, and what gives the user access.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "Diagnosis.h"

namespace ostrel::tool {
namespace {

using ::testing::HasSubstr;

constexpr gid_t kLp = 7;
constexpr uid_t kAlice = 1000;

// Alice's own group comes first and lp after it, the order in which the "you: uid 1000" message
// lists them.
UserIdentity alice(bool inLp) {
  UserIdentity user{kAlice, "alice", {{1000, "alice"}}};
  if (inLp) user.groups.push_back({kLp, "lp"});
  return user;
}

// `openError` is the errno of an attempt to open the node, 0 when it opened. It is given here and
// not worked out from `mode`, so a row must pair the two sensibly.
DeviceNodeFacts node(uid_t owner, const char *ownerName, gid_t group, const char *groupName, mode_t mode,
                     int openError) {
  DeviceNodeFacts facts;
  facts.path = "/dev/bus/usb/001/007";
  facts.owner = owner;
  facts.ownerName = ownerName;
  facts.group = group;
  facts.groupName = groupName;
  facts.permissions = mode;
  facts.openError = openError;
  return facts;
}

// One row of the table: who the user is and what the node looks like, then the verdict and the
// texts expected for it.
struct NodeCase {
  const char *label;
  bool inLp;
  bool ruleInstalled;
  DeviceNodeFacts node;
  Finding::Verdict verdict;
  const char *says;  // after "...: " in the message
  const char *hint;  // a part of the hint; "" for none
};

class NodeDiagnosisTest : public ::testing::TestWithParam<NodeCase> {};

// Only the first finding is looked at, so the one about the node has to come before any other. The
// interfaces and holders are left empty to keep them out of the verdict.
TEST_P(NodeDiagnosisTest, SaysWhyTheUserMayOrMayNotUseTheNodeAndWhatGivesAccess) {
  const NodeCase &c = GetParam();
  SystemFacts system{alice(c.inLp), kLp, std::nullopt};
  if (c.ruleInstalled) system.udevRuleFolder = "/lib/udev/rules.d";
  const std::vector<Finding> findings = printerFindings(system, PrinterFacts{c.node, {}, {}});
  ASSERT_FALSE(findings.empty());
  const Finding &found = findings.front();
  EXPECT_EQ(found.check, "node");
  EXPECT_EQ(found.verdict, c.verdict);
  EXPECT_THAT(found.message, HasSubstr(c.says));
  // HasSubstr("") matches any text, so a row that expects no hint needs an exact comparison;
  // otherwise an unwanted hint would pass.
  if (*c.hint == '\0') {
    EXPECT_EQ(found.hint, "");
  } else {
    EXPECT_THAT(found.hint, HasSubstr(c.hint));
  }
  // The exit code is tied to EACCES alone. The row "Gone" is a problem too, but with ENODEV, and
  // its exit code is not checked.
  if (c.verdict == Finding::Verdict::problem && c.node.openError == EACCES) {
    EXPECT_EQ(found.exitCode, ExitCode::permissionDenied);
  }
}

// The rows differ in which permission bits reach the user. In "NotInLp", 0664 leaves others only
// read (4), so opening fails with EACCES. In "ThroughTheSeatsAcl", 0660 gives others nothing, yet
// the node opened, which leaves an access control list as the explanation. In "GroupWithoutWrite",
// membership of lp does not help, because 0644 lets the group only read.
INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeDiagnosisTest,
    ::testing::Values(
        // Debian's own rule: 0664 root:lp.
        NodeCase{"MemberOfLp", true, false, node(0, "root", kLp, "lp", 0664, 0), Finding::Verdict::ok,
                 "mode 0664 (rw-rw-r--): you may read and write it, as a member of group lp", ""},
        NodeCase{"NotInLp", false, false, node(0, "root", kLp, "lp", 0664, EACCES), Finding::Verdict::problem,
                 "you may not read and write it: you are not in group lp, which may",
                 "join group lp (sudo usermod -aG lp \"$USER\", then log out and in again); or install the udev rule"},
        // The shipped rule: 0660 root:lp with an ACL for the user at the seat.
        NodeCase{"ThroughTheSeatsAcl", false, true, node(0, "root", kLp, "lp", 0660, 0), Finding::Verdict::ok,
                 "you may read and write it, through an access control list", ""},
        NodeCase{"RuleInstalledNotApplied", false, true, node(0, "root", 0, "root", 0644, EACCES),
                 Finding::Verdict::problem, "only its owner, root, may",
                 "the udev rule installed in /lib/udev/rules.d has not been applied to this printer"},
        NodeCase{"GroupWithoutWrite", true, false, node(0, "root", kLp, "lp", 0644, EACCES), Finding::Verdict::problem,
                 "group lp, which you are in, may not", "install the udev rule"},
        NodeCase{"OwnNode", false, false, node(kAlice, "alice", 1000, "alice", 0600, 0), Finding::Verdict::ok,
                 "as its owner", ""},
        NodeCase{"Everyone", false, false, node(0, "root", 0, "root", 0666, 0), Finding::Verdict::ok, "as everyone may",
                 ""},
        NodeCase{"Gone", true, false, node(0, "root", kLp, "lp", 0664, ENODEV), Finding::Verdict::problem,
                 "it cannot be opened: No such device", ""}),
    [](const ::testing::TestParamInfo<NodeCase> &nodeCase) { return std::string(nodeCase.param.label); });

// Being outside lp is a note and not a problem, since access may come another way. The finding is
// looked up by its check name, so its position does not matter.
TEST(Diagnosis, AUserOutsideTheLpGroupIsToldToJoinIt) {
  const std::vector<Finding> outside = systemFindings(SystemFacts{alice(false), kLp, std::nullopt});
  const auto lp = std::find_if(outside.begin(), outside.end(), [](const Finding &f) { return f.check == "lpGroup"; });
  ASSERT_NE(lp, outside.end());
  EXPECT_EQ(lp->verdict, Finding::Verdict::note);
  EXPECT_THAT(lp->hint, HasSubstr("sudo usermod -aG lp"));

  // With lp joined and the rule installed no finding may be a problem; notes would still pass. The
  // user's own line must be the first finding.
  const std::vector<Finding> inside = systemFindings(SystemFacts{alice(true), kLp, std::string("/etc/udev/rules.d")});
  for (const Finding &found : inside) EXPECT_NE(found.verdict, Finding::Verdict::problem) << found.message;
  EXPECT_EQ(inside.front().message, "you: uid 1000 (alice), groups alice (1000), lp (7)");
}

// The same interface is judged twice: bound to usblp, which must give no problem, then to usbfs,
// the driver name that shows when a program has claimed it.
TEST(Diagnosis, AKernelDriverIsNoProblemAndAClaimedPrinterInterfaceIs) {
  const SystemFacts system{alice(true), kLp, std::nullopt};
  InterfaceFacts printer;
  printer.interfaceClass = 7;
  printer.subClass = 1;
  printer.protocol = 2;
  printer.printer = true;
  printer.kernelDriver = "usblp";
  PrinterFacts facts{node(0, "root", kLp, "lp", 0664, 0), {printer}, {}};
  EXPECT_EQ(firstProblem(printerFindings(system, facts)), nullptr);

  facts.interfaces.front().kernelDriver = "usbfs";
  facts.holders = {{4242, "someprogram"}, {4343, "another"}};
  // The findings stay in a named vector because `problem` is a pointer that is read after this
  // call.
  const std::vector<Finding> findings = printerFindings(system, facts);
  const Finding *problem = firstProblem(findings);
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->exitCode, ExitCode::deviceBusy);
  EXPECT_THAT(problem->message, HasSubstr("process 4242 (someprogram) and process 4343 (another) have the node open"));
}

}  // namespace
}  // namespace ostrel::tool
