// The printer class's commands (device-id, status, soft-reset), list -v and record, run as a
// person would on simulated printers: the sample printer, printers of a file whose device ID
// has its length the wrong way round or who refuse the requests, and a recording replayed.
// The device ID of printer-class.json is that of a Brother HL-B2100D,
// https://github.com/Owl-Maintain/brlaser/issues/70, with its length written little-endian.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ToolRun.h"

namespace ostrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The ID's text alone, as the tool prints it, without the two length bytes that come before it in
// the printer's answer.
const std::string kSampleId = "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;CLS:PRINTER;DES:Ostrel Desk Printer;SN:OST0001;";
const std::string kBrotherId = "MFG:Brother;CMD:PJL,PCL,PCLXL;MDL:HL-B2100D;CLS:PRINTER;CID:Brother Laser Type1;";

// Runs the tool and checks its exit code, and fails on a sanitizer's report even when that code is
// the expected one. The checks are EXPECTs, so the caller gets the result and goes on after a
// failure; an ASSERT would not compile in a function that returns a value.
ToolResult expectRun(const std::vector<std::string> &arguments, int exitCode) {
  ToolResult result = runTool(arguments);
  EXPECT_EQ(result.exitCode, exitCode) << describe(result);
  EXPECT_FALSE(sanitizerReported(result)) << describe(result);
  return result;
}

// Puts the simulation's options in front of the command: {"status", "--serial", "PRN-A"} becomes
// {"--sim", <path>, "status", "--serial", "PRN-A"}.
std::vector<std::string> onPrinters(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--sim", dataFile("printer-class.json")});
  return arguments;
}

// The whole output is compared, so the blank line and the order of the fields, which is their
// order in the ID, count too. Standard error must stay empty because this ID gives no cause for a
// note.
TEST(ToolDeviceId, ShowsTheIdThenEachField) {
  const ToolResult result = expectRun({"--sample", "device-id", "--vendor", "3a5c", "--product", "0101"}, 0);
  EXPECT_EQ(result.out, kSampleId +
                            "\n  MFG: Ostrel\n  MDL: Desk Printer\n  CMD: PCL\n  CLS: PRINTER\n"
                            "  DES: Ostrel Desk Printer\n  SN: OST0001\n");
  EXPECT_EQ(result.err, "");
}

TEST(ToolDeviceId, JsonHasTheTextTheBytesTheFieldsAndTheQuirks) {
  const ToolResult result = expectRun(onPrinters({"device-id", "--serial", "PRN-A", "--json"}), 0);
  const nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document.at("deviceId"), kBrotherId);
  // The ID has 80 characters, and the length counts its own two bytes: 82, or 0x52. The high byte
  // should come first, as 00 52; this printer sends 52 00, which read in that order would be
  // 20992. The 4d after it is the "M" of "MFG".
  EXPECT_EQ(document.at("answer").get<std::string>().substr(0, 8), "52 00 4d") << "the bytes as the printer sent them";
  EXPECT_EQ(document.at("manufacturer"), "Brother");
  EXPECT_EQ(document.at("model"), "HL-B2100D");
  EXPECT_EQ(document.at("commandSet"), "PJL,PCL,PCLXL");
  // This ID has no SN field, and the key is then present with null; at() would throw if it were
  // left out.
  EXPECT_EQ(document.at("serialNumber"), nullptr);
  EXPECT_EQ(document.at("fields").size(), 5u);
  // A key without a member of its own, such as CID, is still found among the fields, which keep
  // the ID's order.
  EXPECT_EQ(document.at("fields").at(4), nlohmann::json::parse(R"({"key": "CID", "value": "Brother Laser Type1"})"));
  EXPECT_EQ(document.at("quirks"), nlohmann::json::parse(R"(["lengthSwapped"])"));
}

// The swapped length does not fail the command: the exit code is 0 and the ID goes to standard
// output. The note goes to standard error, so that whoever reads the ID from a pipe does not get
// it mixed in.
TEST(ToolDeviceId, NotesWhatThePrinterGotWrongOnStandardError) {
  const ToolResult result = expectRun(onPrinters({"device-id", "--vendor", "3a5c", "--product", "0201"}), 0);
  EXPECT_THAT(result.out, HasSubstr(kBrotherId + "\n"));
  EXPECT_THAT(result.err, HasSubstr("note: the printer wrote the ID's length the wrong way round"));
}

// PRN-B stalls the request. Standard output stays empty, and the error names both the interface
// asked and the status that came back.
TEST(ToolDeviceId, APrinterWithoutOneSaysSoWithTheTransferExitCode) {
  const ToolResult result = expectRun(onPrinters({"device-id", "--serial", "PRN-B"}), 6);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("reading the device ID of the interface of class 7 (printer) of 0x3a5c:0x0202"));
  EXPECT_THAT(result.err, HasSubstr("kIOUSBPipeStalled"));
}

// In the status byte 0x20 means paper empty, 0x10 selected and 0x08 no error, so the last one is
// inverted. 0x18 is 0x10 + 0x08: paper loaded, selected, no error. 0x30 is 0x20 + 0x10: paper
// empty, selected, and an error because 0x08 is missing.
TEST(ToolStatus, ShowsThePortStatusInWords) {
  const ToolResult sample = expectRun({"--sample", "status", "--vendor", "3a5c", "--product", "0101"}, 0);
  EXPECT_EQ(sample.out, "status byte: 0x18\npaper:       loaded\nselected:    yes\nerror:       none\n");
  const ToolResult outOfPaper = expectRun(onPrinters({"status", "--serial", "PRN-A"}), 0);
  EXPECT_EQ(outOfPaper.out,
            "status byte: 0x30\npaper:       empty\nselected:    yes\nerror:       the printer reports an error\n");
  // JSON gives the byte as a number as well as in hex: 48 is 0x30.
  const ToolResult json = expectRun(onPrinters({"status", "--serial", "PRN-A", "--json"}), 0);
  EXPECT_EQ(nlohmann::json::parse(json.out),
            nlohmann::json::parse(
                R"({"portStatus": 48, "portStatusHex": "0x30", "paperEmpty": true, "selected": true, "error": true})"));
  expectRun(onPrinters({"status", "--serial", "PRN-B"}), 6);
}

// Three printers cover the three outcomes: the sample takes the request to the interface, PRN-A
// takes only the one to "other", and PRN-B takes neither, which ends in the transfer exit code.
TEST(ToolSoftReset, SaysWhichFormThePrinterTook) {
  const ToolResult sample = expectRun({"--sample", "soft-reset", "--vendor", "3a5c", "--product", "0101"}, 0);
  EXPECT_THAT(sample.out, HasSubstr("the printer class's request to the interface"));
  const ToolResult other = expectRun(onPrinters({"soft-reset", "--serial", "PRN-A"}), 0);
  EXPECT_THAT(other.out, HasSubstr("it took only the request addressed to \"other\""));
  const ToolResult neither = expectRun(onPrinters({"soft-reset", "--serial", "PRN-B"}), 6);
  EXPECT_THAT(neither.err, HasSubstr("the soft reset of the interface"));
  // The low five bits of the request type name the recipient: 1 is an interface, 3 is "other". The
  // class request to an interface is therefore 0x21, and the form PRN-A took is 0x23, or 35.
  const ToolResult json = expectRun(onPrinters({"soft-reset", "--serial", "PRN-A", "--json"}), 0);
  EXPECT_EQ(nlohmann::json::parse(json.out),
            nlohmann::json::parse(
                R"({"softReset": true, "requestType": 35, "requestTypeHex": "0x23", "recipient": "other"})"));
}

// The expected text is one unbroken piece, so it also fixes the order: the answers follow the last
// endpoint directly, languages first, then strings, then the device ID with its fields.
TEST(ToolListVerbose, ShowsWhatTheDeviceAnswersAfterItsInterfaces) {
  const ToolResult result = expectRun({"--sample", "list", "-v"}, 0);
  EXPECT_THAT(result.out,
              HasSubstr("      endpoint 0x84 IN bulk, 64-byte packets\n"
                        "  languages: 0x0409\n"
                        "  string 1 (0x0409): \"Ostrel\"\n"
                        "  string 2 (0x0409): \"Ostrel Desk Printer\"\n"
                        "  string 3 (0x0409): \"OST0001\"\n"
                        "  interface 0 device ID:\n"
                        "    MFG:Ostrel;MDL:Desk Printer;CMD:PCL;CLS:PRINTER;DES:Ostrel Desk Printer;SN:OST0001;\n"
                        "      MFG: Ostrel\n"));
  // Asking the port status would open the interface: a listing leaves that to `status`.
  EXPECT_THAT(result.out, Not(HasSubstr("port status")));

  // The strings are an array that starts at 0 while their indexes in the device start at 1, so
  // at(2) is string 3.
  const nlohmann::json listed = nlohmann::json::parse(expectRun({"--sample", "list", "-v", "--json"}, 0).out);
  const nlohmann::json &answers = listed.at("devices").at(0).at("answers");
  EXPECT_EQ(answers.at("languages"), nlohmann::json::parse(R"(["0x0409"])"));
  EXPECT_EQ(answers.at("strings").at(2),
            nlohmann::json::parse(R"({"index": 3, "language": "0x0409", "text": "OST0001"})"));
  EXPECT_EQ(answers.at("printerInterfaces").at(0).at("deviceId").at("model"), "Desk Printer");
}

// A refused request is part of what a listing shows, so the exit code is 0 here, whereas
// `device-id` on the same printer ends with 6. A serial number that matches no device does fail,
// with 3.
TEST(ToolListVerbose, APrinterThatRefusesSaysWhat) {
  const ToolResult result = expectRun(onPrinters({"list", "-v", "--serial", "PRN-B"}), 0);
  EXPECT_THAT(result.out, HasSubstr("  interface 0 device ID: not answered: the endpoint stalled (kIOUSBPipeStalled"));
  const nlohmann::json listed =
      nlohmann::json::parse(expectRun(onPrinters({"list", "-v", "--serial", "PRN-B", "--json"}), 0).out);
  const nlohmann::json &printer = listed.at("devices").at(0).at("answers").at("printerInterfaces").at(0);
  EXPECT_TRUE(printer.at("deviceId").is_null());
  EXPECT_EQ(printer.at("deviceIdRefused").at("status"), "kIOUSBPipeStalled");
  // A refusal is an answer: only a timeout makes a part not answered.
  EXPECT_EQ(listed.at("devices").at(0).at("answers").at("notAnswered"), nlohmann::json::array());
  expectRun(onPrinters({"list", "-v", "--serial", "nobody"}), 3);
}

// GoogleTest builds a new fixture for each test, so no test sees a recording that another one
// made.
class ToolRecord : public ::testing::Test {
 protected:
  // Must be declared before `file`, whose initializer calls it: members are initialized in the
  // order of their declaration.
  ScratchDirectory scratch;
  std::string file = scratch.path("recorded.json");
};

// Records the sample, then runs the same commands on the recording and on the sample and compares
// their outputs. The two exchanges are "STATUS?" and "hi" in hex, one written with spaces and one
// without; the loop below sends them as text.
TEST_F(ToolRecord, TheReplayedSamplePrinterShowsAndAnswersWhatTheSampleDid) {
  const ToolResult recorded =
      expectRun({"--sample", "record", "--vendor", "3a5c", "--product", "0101", "-o", file, "--exchange",
                 "53 54 41 54 55 53 3f", "--exchange", "6869", "--timeout", "300"},
                0);
  EXPECT_THAT(recorded.err, HasSubstr("recorded the USB device at location 0x14100000 into " + file));
  EXPECT_THAT(recorded.err, HasSubstr("1 device ID, 2 exchanges"));
  const nlohmann::json description = nlohmann::json::parse(readFile(file));
  EXPECT_EQ(description.at("format"), 2);

  // Comparing two runs, not a fixed text, keeps this true when the listing's format changes.
  EXPECT_EQ(expectRun({"--sim", file, "list", "-v"}, 0).out, expectRun({"--sample", "list", "-v"}, 0).out);
  EXPECT_EQ(expectRun({"--sim", file, "device-id", "--serial", "OST0001", "--json"}, 0).out,
            expectRun({"--sample", "device-id", "--serial", "OST0001", "--json"}, 0).out);
  for (const char *request : {"STATUS?", "hi"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(expectRun({"--sim", file, "exchange", "--serial", "OST0001", "--text", request}, 0).out,
              expectRun({"--sample", "exchange", "--serial", "OST0001", "--text", request}, 0).out);
  }
  // A request that was not recorded gets no answer from the replay.
  expectRun({"--sim", file, "exchange", "--serial", "OST0001", "--text", "ID?", "--timeout", "100"}, 6);
}

// An answer of several packets is recorded as the printer sent it, whether a short packet, a
// zero-length one or the time ended it, and the replay answers the same.
TEST_F(ToolRecord, AnAnswerOfManyPacketsIsReplayedAsItCame) {
  // All three recordings go to the same file, so each has to be replayed before the next pass
  // writes over it.
  for (const char *serial : {"LONG", "WHOLE-PACKETS", "ENDED-BY-ZLP"}) {
    SCOPED_TRACE(serial);
    const std::vector<std::string> recorded{"--sim",    dataFile("exchanges.json"),
                                            "record",   "--serial",
                                            serial,     "-o",
                                            file,       "--exchange",
                                            "49 44 3f", "--timeout",
                                            "300"};
    expectRun(recorded, 0);
    // "ID?" is the text of the bytes 49 44 3f recorded above. Both runs get the same words after
    // their --sim option, so only the source of the answer differs.
    const std::vector<std::string> ask{"exchange", "--serial", serial, "--text", "ID?", "--timeout", "300", "--json"};
    std::vector<std::string> original{"--sim", dataFile("exchanges.json")}, replay{"--sim", file};
    original.insert(original.end(), ask.begin(), ask.end());
    replay.insert(replay.end(), ask.begin(), ask.end());
    const nlohmann::json expected = nlohmann::json::parse(expectRun(original, 0).out);
    const nlohmann::json got = nlohmann::json::parse(expectRun(replay, 0).out);
    EXPECT_EQ(got.at("answer"), expected.at("answer"));
    EXPECT_EQ(got.at("zeroLengthPacket"), expected.at("zeroLengthPacket"));
  }
}

// Bytes in hex read alike everywhere: the words after one --exchange are one request, as the
// words after `exchange` and after `read --send` are; each --exchange is another request.
TEST_F(ToolRecord, TheWordsOfOneExchangeAreOneRequestAsElsewhere) {
  // The first request is given as two words and the second as one; each must become a single rule
  // of two bytes, written in the file with a space between them.
  expectRun({"--sample", "record", "--serial", "OST0001", "-o", file, "--exchange", "1b", "40", "--exchange", "1b69",
             "--timeout", "300"},
            0);
  const nlohmann::json description = nlohmann::json::parse(readFile(file));
  std::vector<std::string> requests;
  for (const nlohmann::json &rule : description.at("devices").at(0).at("responders").at(0).at("rules"))
    requests.push_back(rule.at("when"));
  // The order of the rules in the file is left open.
  EXPECT_THAT(requests, ::testing::UnorderedElementsAre("1b 40", "1b 69"));

  // The same two words sent by the other commands: one request of two bytes, echoed whole.
  const std::string echoed = "00000000  1b 40                                             |.@|\n";
  EXPECT_EQ(expectRun({"--sample", "exchange", "--serial", "OST0001", "--format", "hex", "1b", "40"}, 0).out, echoed);
  // One packet is asked for, so the echo matches only if both bytes went out together; sent as two
  // requests, the first packet would hold 1b alone.
  EXPECT_EQ(expectRun({"--sample", "read", "--serial", "OST0001", "--format", "hex", "--send", "1b", "40", "--packets",
                       "1", "--seconds", "30"},
                      0)
                .out,
            echoed);
}

TEST_F(ToolRecord, APrinterWithQuirksIsRecordedAsItAnswers) {
  expectRun(onPrinters({"record", "--serial", "PRN-A", "-o", file}), 0);
  const nlohmann::json device = nlohmann::json::parse(readFile(file)).at("devices").at(0);
  // The answer with its length the wrong way round is kept as bytes, so that the replay sends them.
  EXPECT_TRUE(device.at("interfaces").at(0).at("deviceId").contains("answer"));
  // The JSON carries the raw answer and the quirks. A recording that kept only the ID's text would
  // lose the bytes 52 00, and the two outputs would differ.
  EXPECT_EQ(expectRun({"--sim", file, "device-id", "--serial", "PRN-A", "--json"}, 0).out,
            expectRun(onPrinters({"device-id", "--serial", "PRN-A", "--json"}), 0).out);
  EXPECT_EQ(expectRun({"--sim", file, "status", "--serial", "PRN-A"}, 0).out,
            expectRun(onPrinters({"status", "--serial", "PRN-A"}), 0).out);
}

// With "-o -" the description takes standard output and the summary goes to standard error.
// Parsing all of standard output as JSON would fail if anything else were printed there. PRN-B's
// stalls do not make the recording fail.
TEST_F(ToolRecord, ADevicePickedByItsLocationIsWrittenToStandardOutput) {
  const ToolResult result = expectRun(onPrinters({"record", "--location", "0x14300000", "-o", "-"}), 0);
  const nlohmann::json device = nlohmann::json::parse(result.out).at("devices").at(0);
  EXPECT_EQ(device.at("serialNumber"), "PRN-B");
  EXPECT_EQ(device.at("locationId"), "0x14300000");
  // A printer that stalls both requests is written without their answers.
  EXPECT_FALSE(device.at("interfaces").at(0).contains("deviceId"));
  EXPECT_FALSE(device.at("interfaces").at(0).contains("portStatus"));
  EXPECT_THAT(result.err, HasSubstr("recorded the USB device at location 0x14300000:"));
}

// Exit code 2 stands for a command line that does not settle what to do: several printers match,
// -o is missing, or the hex is bad. A choice that matches no device gives 3. The file's two
// printers share vendor 3a5c, so naming the vendor alone leaves the choice open.
TEST_F(ToolRecord, SaysWhatIsMissingOrAmbiguous) {
  EXPECT_THAT(expectRun(onPrinters({"record", "-o", file}), 2).err,
              HasSubstr("2 USB devices have an interface of class 7 (printer): say which with -d VID:PID, --serial or "
                        "--location"));
  EXPECT_THAT(expectRun({"--sample", "record", "--vendor", "3a5c", "--product", "0999", "-o", file}, 3).err,
              HasSubstr("no USB device 0x3a5c:0x0999 is attached"));
  EXPECT_THAT(expectRun(onPrinters({"record", "--vendor", "3a5c", "-o", file}), 2).err,
              HasSubstr("2 USB devices of vendor 0x3a5c have an interface of class 7 (printer): say which with -d "
                        "VID:PID, --serial or --location"));
  expectRun({"--sample", "record", "--vendor", "3a5c", "--product", "0101"}, 2);  // no -o
  EXPECT_THAT(expectRun({"--sample", "record", "--serial", "OST0001", "--exchange", "zz", "-o", file}, 2).err,
              HasSubstr("bad hex"));
}

// Each command is paired with one option that its help must mention. The general help is checked
// only for the four commands in the last loop, not for `watch` and `list`.
TEST(ToolPrinterHelp, TheNewCommandsHaveHelpThatNamesTheirOptions) {
  const std::vector<std::pair<std::string, std::string>> commands{{"device-id", "--json"},    {"status", "--json"},
                                                                  {"soft-reset", "--serial"}, {"record", "--exchange"},
                                                                  {"watch", "--departures"},  {"list", "--verbose"}};
  for (const auto &[command, option] : commands) {
    SCOPED_TRACE(command);
    const ToolResult result = expectRun({command, "--help"}, 0);
    EXPECT_THAT(result.out, HasSubstr(option));
  }
  const ToolResult top = expectRun({"--help"}, 0);
  for (const char *command : {"device-id", "status", "soft-reset", "record"}) EXPECT_THAT(top.out, HasSubstr(command));
}

}  // namespace
}  // namespace ostrel::test
