/*
 * Adds the options that commands share to a CLI11 command and stores what the user typed in the
 * caller's variables. Text for IDs, classes, locations and seconds meets its Numbers.h parser
 * twice: first in a validator, which refuses bad text with a message, then in the option's own
 * function, which stores the value. Those functions hold references to their targets, so the
 * variables passed in must outlive the parse.
 */
#include "Options.h"

#include <sstream>

#include "Numbers.h"

namespace ostrel::tool {
namespace {

// Takes a parser that returns an optional. CLI11 reads an empty result as accepted and other text
// as the error: "12345" as a vendor has five digits, so parseUsbId gives nothing and the message
// begins "12345" is not a USB ID.
template <typename Parse>
CLI::Validator validatorFrom(Parse parse, const std::string &expected) {
  // The empty description keeps the validator out of the help, where type_name already names the
  // value.
  return CLI::Validator(
      [parse, expected](std::string &text) -> std::string {
        return parse(text) ? std::string() : "\"" + text + "\" is not " + expected;
      },
      "");
}

// --vendor or --product: a USB ID in hex, kept in target.
CLI::Option *addUsbIdOption(CLI::App &command, const std::string &name, std::optional<std::uint16_t> &target,
                            const std::string &help) {
  // The check runs before the function, so target receives a parsed value. Without the option
  // target stays empty, which is how commands tell "not given" from an ID of 0.
  return command
      .add_option_function<std::string>(
          name, [&target](const std::string &text) { target = parseUsbId(text); }, help)
      ->check(usbIdValidator())
      ->type_name("HEX");
}

// The stream's default format drops trailing zeros, where std::to_string would turn 0.5 into
// 0.500000.
std::string secondsText(double seconds) {
  std::ostringstream text;
  text << seconds;  // 5, 0.5: as a person would type them
  return text.str();
}

// CLI11 owns both options. The pointers are handed back so that addRequiredIdOptions can change
// them after they are added.
struct IdOptions {
  CLI::Option *vendor;
  CLI::Option *product;
};

IdOptions addIdOptions(CLI::App &command, Selection &selection) {
  // Braces evaluate from left to right, so --vendor is added, and listed in the help, before
  // --product.
  return {addUsbIdOption(command, "--vendor", selection.vendor, "Vendor ID in hex, e.g. 3a5c"),
          addUsbIdOption(command, "--product", selection.product, "Product ID in hex, e.g. 0101")};
}

}  // namespace

CLI::Validator usbIdValidator() {
  return validatorFrom(parseUsbId, "a USB ID: one to four hex digits, e.g. 3a5c or 0x3a5c");
}

CLI::Validator usbClassValidator() { return validatorFrom(parseUsbClass, "a USB class: 0 to 255, or 0x00 to 0xff"); }

CLI::Validator locationValidator() {
  return validatorFrom(parseLocationId, "a location ID: one to eight hex digits, e.g. 0x14100000");
}

CLI::Validator secondsValidator() {
  return validatorFrom(parseSeconds, "a number of seconds: 0 to 86400, e.g. 2 or 0.5");
}

void addGlobalOptions(CLI::App &app, GlobalOptions &options) {
  // Kept so that --sample can exclude it: each names a simulated bus, and only one can be used.
  auto *sim = app.add_option("--sim", options.simFile,
                             "Use a simulated USB bus described by this JSON file (see docs/simulator.md)")
                  ->type_name("FILE");
  app.add_flag("--sample", options.samplePrinter,
               "Use the built-in simulated printer (3a5c:0101, serial OST0001) instead of real devices")
      ->excludes(sim);
  app.add_option("--trace", options.traceFile,
                 "Write a trace log of what the tool does to this file (appended; made readable and "
                 "writable by everyone, as the library's shared log is)")
      ->type_name("FILE");
}

void addSerialOption(CLI::App &command, Selection &selection, const std::string &help) {
  // Has no check, because a serial number can be any text. One that no device carries shows up
  // only when the search fails.
  command.add_option_function<std::string>(
             "--serial", [&selection](const std::string &text) { selection.serial = text; }, help)
      ->type_name("TEXT");
}

void addLocationOption(CLI::App &command, Selection &selection, const std::string &help) {
  command
      .add_option_function<std::string>(
          "--location", [&selection](const std::string &text) { selection.location = parseLocationId(text); }, help)
      ->check(locationValidator())
      ->type_name("HEX");
}

void addSelectionOptions(CLI::App &command, Selection &selection, const std::string &classHelp) {
  addIdOptions(command, selection);
  command
      .add_option_function<std::string>(
          "--class", [&selection](const std::string &text) { selection.interfaceClass = parseUsbClass(text); },
          classHelp)
      ->check(usbClassValidator())
      ->type_name("CLASS");
  addSerialOption(command, selection, "Serial number string of the device, e.g. OST0001");
  addLocationOption(command, selection, "USB location ID in hex, as `list` shows it, e.g. 0x14100000");
}

void addRequiredIdOptions(CLI::App &command, Selection &selection) {
  // A missing ID becomes a parse error, so both optionals hold a value by the time the command's
  // action runs.
  const IdOptions ids = addIdOptions(command, selection);
  ids.vendor->required();
  ids.product->required();
}

void addRetriesOption(CLI::App &command, int &retries) {
  // The limit of 3600 tries is an hour at one second apart, and it also fits the SInt16 to which
  // runReset narrows the count. capture_default_str reads retries at this point, so the caller
  // must have set its default before the call.
  command
      .add_option("--retries", retries,
                  "While another program holds the device, try again this many times, one second apart")
      ->check(CLI::Range(0, 3600).description(""))
      ->type_name("N")
      ->capture_default_str();
}

void addSecondsOption(CLI::App &command, double &seconds, const std::string &help) {
  // The check has already refused text that does not parse, so value_or(0) does not turn a typing
  // error into 0, which means waiting until interrupted. The default in the help is taken from
  // seconds now, so it must be set before the call.
  command
      .add_option_function<std::string>(
          "--seconds", [&seconds](const std::string &text) { seconds = parseSeconds(text).value_or(0); }, help)
      ->check(secondsValidator())
      ->type_name("SECONDS")
      ->default_str(secondsText(seconds));
}

void addFormatOption(CLI::App &command, ByteFormat &format) {
  command
      .add_option_function<std::string>(
          "--format",
          [&format](const std::string &name) {
            // The check lets only three names through, so the last case is "auto". The "auto" in
            // default_str is help text alone: without the option, format keeps the value the
            // caller gave it.
            format = name == "hex" ? ByteFormat::hex : name == "text" ? ByteFormat::text : ByteFormat::automatic;
          },
          "How to show bytes received: hex (a hex dump), text, or auto (text when it reads as text, else hex)")
      ->check(CLI::IsMember({"auto", "hex", "text"}).description(""))
      ->type_name("auto|hex|text")
      ->default_str("auto");
}

}  // namespace ostrel::tool
