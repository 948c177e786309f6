// Runs the built backend as the print server does, without one: the job on standard input (a
// pipe the test writes), the back channel on descriptor 3 (a pipe whose end the backend writes
// is non-blocking, as the print server makes it), the side channel on descriptor 4 (a socket
// pair), the device URI in argv[0] and DEVICE_URI, the log on standard error. Side-channel
// requests go out as a filter sends them (cupsSideChannelDoRequest), from a child process that
// has the test's end of the socket as its descriptor 4.
#ifndef OSTREL_TEST_BACKEND_BACKENDHARNESS_H
#define OSTREL_TEST_BACKEND_BACKENDHARNESS_H

#include <cups/sidechannel.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::test {

struct SideChannelAnswer {
  cups_sc_status_t status = CUPS_SC_STATUS_NONE;
  std::string data;
};

class BackendHarness {
 public:
  struct Start {
    std::string uri;
    std::vector<std::pair<std::string, std::string>> environment;  // OSTREL_USB_SIMULATOR among them
    std::string options;                                           // argv[5]
    std::optional<std::string> file;                               // argv[6]; none: standard input
    bool sideChannelAtEnd = false;                                 // as a raw queue's: no filter
  };
  explicit BackendHarness(const Start &start);
  ~BackendHarness();
  BackendHarness(const BackendHarness &) = delete;
  BackendHarness &operator=(const BackendHarness &) = delete;

  bool writeInput(const std::string &bytes);
  void closeInput();
  // Bytes written to standard input that the backend has not read yet.
  std::size_t inputWaiting() const;
  SideChannelAnswer request(cups_sc_command_t command);
  // What came on the back channel so far (reads what is there, never waits).
  const std::string &backChannel();
  // Whether the back channel holds all it can: a filter that never reads it, and the printer
  // said that much.
  bool backChannelFull() const;
  void signal(int number);
  // The exit code once it has ended (-1 for a signal or a sanitizer's abort), or none when it
  // has not within the bound.
  std::optional<int> waitForExit(std::chrono::seconds bound = std::chrono::seconds(60));
  // Its standard error so far.
  std::string log() const;

 private:
  int pid_ = -1;
  int input_ = -1;
  int backChannel_ = -1;
  int backChannelWriteEnd_ = -1;
  int sideChannel_ = -1;
  std::string logPath_;
  std::string received_;
  std::optional<int> exitCode_;
};

}  // namespace ostrel::test

#endif
