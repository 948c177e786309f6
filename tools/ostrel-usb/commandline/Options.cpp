/*
 * Declares the options that several commands share and builds the checks on their values. Each add
 * function registers an option whose taker writes through a reference into the caller's target, so
 * the targets must outlive the parse. A value passes its checks before its taker runs, which is
 * why takers can dereference a parser's result without testing it. Most checks wrap a parser of
 * Numbers.h, so what is accepted and what is converted follow the same rules.
 */
#include "Options.h"

#include <sstream>

#include "Numbers.h"
#include "OstrelUsbXface/platform/PlatformControl.h"

namespace ostrel::tool {
namespace {

// The result of parse is only tested for truth, so it may be a bool or an optional; an optional
// holding 0 still counts as good. Both arguments are captured by value because the check runs long
// after this call. The expected text completes the sentence "... is not", so it has to be a noun
// phrase.
template <typename Parse>
ValueCheck checkFrom(Parse parse, const std::string &expected) {
  return [parse, expected](const std::string &text) {
    return parse(text) ? std::string() : "\"" + text + "\" is not " + expected;
  };
}

// The stream drops trailing zeros, where to_string would write 0.500000. It keeps six significant
// digits, so 12345.67 would show as 12345.7.
std::string secondsText(double seconds) {
  std::ostringstream text;
  text << seconds;  // 5, 0.5: as a person would type them
  return text.str();
}

}  // namespace

ValueCheck usbIdCheck() { return checkFrom(parseUsbId, "a USB ID: one to four hex digits, e.g. 3a5c or 0x3a5c"); }

ValueCheck usbIdPairCheck() {
  return checkFrom(
      [](const std::string &text) {
        const auto pair = parseUsbIdPair(text);
        // Stricter than the parser: the vendor must be there, and a colon must be followed by a
        // product. "3a5c" and "3a5c:0101" pass; "3a5c:" and ":0101" do not.
        return pair && pair->vendor && (pair->product || text.find(':') == std::string::npos);
      },
      "a USB ID (one to four hex digits, e.g. 3a5c) or a vendor and product ID (e.g. 3a5c:0101)");
}

// Either half may be left out here, so a product without a vendor passes; a command that needs the
// vendor has to check for it after parsing.
ValueCheck deviceFilterCheck() {
  return checkFrom(parseUsbIdPair, "[VID]:[PID], a vendor and product ID in hex, e.g. 3a5c:0101, 3a5c: or :0101");
}

ValueCheck busAddressCheck() {
  return checkFrom(parseBusAddress,
                   "[[BUS]:][DEVNUM], a bus number (1 to 255) and device number (1 to 127) in decimal, "
                   "e.g. 1:7, 001:007, 1: or 7");
}

ValueCheck usbClassCheck() { return checkFrom(parseUsbClass, "a USB class: 0 to 255, or 0x00 to 0xff"); }

ValueCheck locationCheck() {
  return checkFrom(parseLocationId, "a location ID: one to eight hex digits, e.g. 0x14100000");
}

ValueCheck secondsCheck() { return checkFrom(parseSeconds, "a number of seconds: 0 to 86400, e.g. 2 or 0.5"); }

namespace {

// An option for each bus of the table but the default one, named as the bus is: a new bus of the
// platform comes to the command line without a change here.
std::vector<std::string> addBusOptions(Command &global, GlobalOptions &options) {
  std::vector<std::string> names;
  for (const platform::BusKind &bus : platform::busKinds()) {
    // The default bus needs no option, and a bus that is not in this build gets none, so its name
    // is an unknown option.
    if (bus.isDefault || !bus.inThisBuild) continue;
    const std::string name = std::string("--") + bus.name;
    if (bus.need == platform::BusNeed::filePath) {
      // The taker holds its own copy of the bus name. busFiles gets an entry only when the option
      // is given.
      global
          .value(name, bus.summary,
                 [&options, bus = std::string(bus.name)](const std::string &path) { options.busFiles[bus] = path; })
          .typeName("FILE");
    } else {
      // The index operator creates the entry as false and the option keeps a reference to it,
      // which stays valid because a std::map does not move its elements on insertion. Each flag
      // bus therefore has an entry even when its flag is not given: read the value, not the
      // presence of the key.
      global.flag(name, options.busFlags[bus.name], bus.summary);
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace

void addGlobalOptions(CommandLine &line, GlobalOptions &options) {
  Command &global = line.global();
  // The names are kept for the loop below, which pairs each with the later ones: three names give
  // the pairs 0-1, 0-2 and 1-2.
  const std::vector<std::string> busOptions = addBusOptions(global, options);
  global
      .value("--trace",
             "Write a trace log of what the tool does to this file (appended; made readable and writable by "
             "everyone, as the library's shared log is)",
             [&options](const std::string &path) { options.traceFile = path; })
      .typeName("FILE");
  // A bare --json hands "pretty" to the taker. When the option is absent the taker does not run,
  // and options.json stays as the caller set it.
  global
      .flagWithValue("--json", "pretty",
                     "Write results (and errors, on standard error) as JSON: --json and --json=pretty indent each "
                     "document, --json=compact writes each on one line",
                     [&options](const std::string &style) {
                       // The choices let only two words through, so whatever is not "compact" is
                       // "pretty".
                       options.json = style == "compact" ? JsonStyle::compact : JsonStyle::indented;
                     })
      .choices({"pretty", "compact"});
  global.flag("-q,--quiet", options.quiet, "Only results and errors: no notes, no progress bar");
  global.flag("-v,--verbose", options.verbose,
              "More detail: in `list`, every interface, alternate setting and endpoint and what the device answers");

  // Options that name the same thing two ways, or pick the device two ways, never go together.
  for (std::size_t i = 0; i < busOptions.size(); ++i)
    for (std::size_t j = i + 1; j < busOptions.size(); ++j) line.exclusiveEverywhere(busOptions[i], busOptions[j]);
  // The device options are not declared here; an exclusion by name takes effect only on commands
  // that have both options. --vendor and --product are not paired, since together they name one
  // device.
  line.exclusiveEverywhere("--quiet", "--verbose")
      .exclusiveEverywhere("--serial", "--location")
      .exclusiveEverywhere("-s", "--location")
      .exclusiveEverywhere("-s", "--serial")
      .exclusiveEverywhere("-d", "--vendor")
      .exclusiveEverywhere("-d", "--product");
}

// The help shows the value that retries holds now, so the caller sets its default before this
// call.
void addRetriesOption(Command &command, int &retries) {
  command
      .value("--retries", "While another program holds the device, try again this many times, one second apart",
             [&retries](const std::string &text) { retries = std::stoi(text); })
      .check(checkFrom(
          [](const std::string &text) {
            // The upper limit also protects the stoi in the taker: parseWholeNumber alone would
            // accept 9999999999, which overflows an int and makes stoi throw.
            const auto value = parseWholeNumber(text);
            return value && *value <= 3600;
          },
          "a number of retries from 0 to 3600"))
      .typeName("N")
      .defaultText(std::to_string(retries));
}

void addSecondsOption(Command &command, double &seconds, const std::string &help) {
  // secondsCheck has already refused what parseSeconds cannot read, so the 0 does not stand in for
  // bad input.
  command.value("--seconds", help, [&seconds](const std::string &text) { seconds = parseSeconds(text).value_or(0); })
      .check(secondsCheck())
      .typeName("SECONDS")
      .defaultText(secondsText(seconds));
}

void addFormatOption(Command &command, ByteFormat &format) {
  command
      .value("--format",
             "How to show bytes received: hex (a hex dump), text, or auto (text when it reads as text, else hex)",
             [&format](const std::string &name) {
               // "auto" takes the last branch. The help names auto as the default whatever format
               // holds, so the caller's target should start as automatic.
               format = name == "hex" ? ByteFormat::hex : name == "text" ? ByteFormat::text : ByteFormat::automatic;
             })
      .choices({"auto", "hex", "text"})
      .typeName("auto|hex|text")
      .defaultText("auto");
}

// The range check runs before the cast, and max is itself an unsigned, so the 64-bit value fits
// the target. The target's present value is shown as the default. The returned handle lets the
// caller add needs or exclusions.
Option addUnsigned(Command &command, const std::string &names, unsigned &target, unsigned min, unsigned max,
                   const std::string &typeName, const std::string &help) {
  return command
      .value(names, help,
             [&target](const std::string &text) { target = static_cast<unsigned>(*parseWholeNumber(text)); })
      .check(checkFrom(
          [min, max](const std::string &text) {
            const auto value = parseWholeNumber(text);
            return value && *value >= min && *value <= max;
          },
          "a whole number from " + std::to_string(min) + " to " + std::to_string(max)))
      .typeName(typeName)
      .defaultText(std::to_string(target));
}

Bytes BytesToSend::bytes() const {
  // A text that is set wins over the hex words, even when it is empty. Its bytes go out unchanged:
  // a backslash and an n stay two bytes.
  if (text) return Bytes(text->begin(), text->end());
  std::string joined;
  // The space keeps the words apart as separate groups: "1b" and "40" become "1b 40 ".
  for (const std::string &word : hexWords) joined += word + " ";
  return parseHexBytes(joined);
}

void addTextOption(Command &command, const std::string &names, const std::string &help, const std::string &hexOption,
                   BytesToSend &bytes) {
  // The exclusion works both ways, so the hex option need not declare it too.
  command.value(names, help, [&bytes](const std::string &text) { bytes.text = text; })
      .typeName("TEXT")
      .excludes(hexOption);
}

}  // namespace ostrel::tool
