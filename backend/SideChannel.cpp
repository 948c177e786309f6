/*
 * Answers the requests that filters send over the side channel while a job runs. The job's event
 * wait or run loop calls handleRequest when the descriptor is readable, and one request is read
 * and served per call. Most are answered on the spot from the printer handle; a drain is only
 * noted, and the job calls answerDrain once the data has gone out. When the channel ends or cannot
 * be read, watching stops for good.
 */
#include "SideChannel.h"

#include <cups/sidechannel.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "LogLines.h"

namespace ostrel::backend {
namespace {

// How long an answer may take to be written: the filter waits for it.
constexpr double kAnswerTimeout = 1.0;

// The result of the write is not looked at: an answer the filter does not take within the timeout
// is lost and the job goes on.
void answer(cups_sc_command_t command, cups_sc_status_t status, const std::string &data = {}) {
  cupsSideChannelWrite(command, status, data.data(), static_cast<int>(data.size()), kAnswerTimeout);
}

void answerDeviceId(const SideChannelPrinter &printer) {
  UsbPrinterDeviceIdHandle id = nullptr;
  if (printer.handle == nullptr || UsbPrinterGetDeviceId(printer.handle, &id) != kIOReturnSuccess || id == nullptr) {
    answer(CUPS_SC_CMD_GET_DEVICE_ID, CUPS_SC_STATUS_IO_ERROR);
    return;
  }
  // The text is copied before the ID object that supplies it is released.
  const std::string text = UsbPrinterDeviceIdGetString(id);
  ReleaseUsbPrinterDeviceId(id);
  answer(CUPS_SC_CMD_GET_DEVICE_ID, CUPS_SC_STATUS_OK, text);
}

void answerState(const SideChannelPrinter &printer) {
  UsbPrinterPortStatus status{};
  if (printer.handle == nullptr || UsbPrinterGetPortStatus(printer.handle, &status) != kIOReturnSuccess) {
    answer(CUPS_SC_CMD_GET_STATE, CUPS_SC_STATUS_IO_ERROR);
    return;
  }
  // Online or offline is the base, and the other conditions are added as bits: a selected printer
  // with no paper and noError set reports online and media empty.
  unsigned state = status.selected ? CUPS_SC_STATE_ONLINE : CUPS_SC_STATE_OFFLINE;
  if (status.paperEmpty) state |= CUPS_SC_STATE_MEDIA_EMPTY;
  if (!status.noError) state |= CUPS_SC_STATE_ERROR;
  // Built with an explicit length of 1, so a state of zero is still sent as one byte.
  answer(CUPS_SC_CMD_GET_STATE, CUPS_SC_STATUS_OK, std::string(1, static_cast<char>(state)));
}

void answerSoftReset(const SideChannelPrinter &printer) {
  const bool reset = printer.handle != nullptr && UsbPrinterSoftReset(printer.handle, nullptr) == kIOReturnSuccess;
  if (!reset) logWarning("the printer did not take the soft reset a filter asked for");
  answer(CUPS_SC_CMD_SOFT_RESET, reset ? CUPS_SC_STATUS_OK : CUPS_SC_STATUS_IO_ERROR);
}

}  // namespace

namespace {

// The print server gives a socket; a backend run by hand may have anything there, or nothing.
bool isSocket(int fd) {
  struct stat info {};
  // fstat fails for a descriptor that is not open, -1 included, and that counts as no socket.
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

SideChannel::SideChannel(int fd) : fd_(fd), watched_(isSocket(fd)) {}

void SideChannel::handleRequest(const SideChannelPrinter &printer) {
  // At its end (a raw queue's channel, or the filter gone): no more requests will come.
  char peek = 0;
  // The peek leaves the request in place for cupsSideChannelRead and tells an ended channel (0)
  // from one with nothing to read yet. Without it, a call with no request there could hold up the
  // job's thread for the whole read timeout.
  const ssize_t waiting = ::recv(fd_, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
  if (waiting == 0 || (waiting < 0 && errno != EAGAIN && errno != EINTR)) {
    watched_ = false;
    return;
  }
  // Nothing there yet, or a signal came in between: the channel stays watched for the next call.
  if (waiting < 0) return;
  cups_sc_command_t command = CUPS_SC_CMD_NONE;
  cups_sc_status_t status = CUPS_SC_STATUS_NONE;
  char data[2048];
  int length = sizeof data;
  if (cupsSideChannelRead(&command, &status, data, &length, kAnswerTimeout) != 0) {
    // A channel that says what cannot be read says no more that can.
    logDebug("a side-channel request could not be read; the side channel is no longer watched");
    watched_ = false;
    return;
  }
  switch (command) {
    case CUPS_SC_CMD_GET_DEVICE_ID:
      answerDeviceId(printer);
      break;
    case CUPS_SC_CMD_GET_STATE:
      answerState(printer);
      break;
    case CUPS_SC_CMD_GET_BIDI:
      answer(command, CUPS_SC_STATUS_OK,
             std::string(
                 1, static_cast<char>(printer.bidirectional ? CUPS_SC_BIDI_SUPPORTED : CUPS_SC_BIDI_NOT_SUPPORTED)));
      break;
    case CUPS_SC_CMD_GET_CONNECTED:
      answer(command, CUPS_SC_STATUS_OK,
             std::string(1, static_cast<char>(printer.handle != nullptr ? CUPS_SC_CONNECTED : CUPS_SC_NOT_CONNECTED)));
      break;
    case CUPS_SC_CMD_SOFT_RESET:
      answerSoftReset(printer);
      break;
    case CUPS_SC_CMD_DRAIN_OUTPUT:
      // No answer yet, as data may still be on its way to the printer. A second drain request
      // before the answer sets the same flag, so the two get one answer.
      drainWaiting_ = true;
      break;
    default:
      answer(command, CUPS_SC_STATUS_NOT_IMPLEMENTED);
      break;
  }
}

void SideChannel::answerDrain(bool reachedPrinter) {
  // Lets the job call this at its end without knowing whether a filter asked; clearing the flag
  // keeps a drain from being answered twice.
  if (!drainWaiting_) return;
  drainWaiting_ = false;
  answer(CUPS_SC_CMD_DRAIN_OUTPUT, reachedPrinter ? CUPS_SC_STATUS_OK : CUPS_SC_STATUS_IO_ERROR);
}

}  // namespace ostrel::backend
