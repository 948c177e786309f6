// A print server of the test's own: cupsd in the foreground with its ServerRoot, ServerBin (the
// ostrelusb backend and links to the system's cups-exec and cups-deviced), spool, logs and a
// Listen socket in a temporary folder, never the system's daemon. Every client command gets
// `-h SOCKET`. The daemon is stopped when the object goes, and killed by the kernel should the
// test process die first, so that no daemon outlives its test.
#ifndef OSTREL_TEST_CUPS_PRIVATECUPSD_H
#define OSTREL_TEST_CUPS_PRIVATECUPSD_H

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::test {

struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end with these bytes on its standard input.
ProgramResult runProgram(const std::string &program, const std::vector<std::string> &arguments,
                         const std::string &input = {});

// True once `done` holds, asked again and again until `bound` passes.
bool waitUntil(const std::function<bool()> &done, std::chrono::seconds bound = std::chrono::seconds(60));

// What a job became, as the print server tells it (IPP job states).
enum class JobState { pending = 3, held = 4, processing = 5, stopped = 6, canceled = 7, aborted = 8, completed = 9 };

class PrivateCupsd {
 public:
  // Why a private daemon cannot be started here (not root, cupsd missing); empty when it can.
  static std::string cannotRun();

  // `environment` goes to the backend through SetEnv (OSTREL_USB_SIMULATOR among them).
  explicit PrivateCupsd(const std::vector<std::pair<std::string, std::string>> &environment);
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd &) = delete;
  PrivateCupsd &operator=(const PrivateCupsd &) = delete;

  bool started() const { return pid_ > 0; }
  // A folder the backend (the user lp) may write in: for the simulated printer's records.
  std::filesystem::path shared() const { return folder_ / "shared"; }
  const std::string &socket() const { return socket_; }

  // An lp, lpadmin, lpinfo, lpstat or cancel command against this daemon.
  ProgramResult client(const std::string &program, std::vector<std::string> arguments, const std::string &input = {});
  // `lpadmin -p QUEUE -E -v URI -m raw` and the options given.
  bool addQueue(const std::string &queue, const std::string &uri, const std::vector<std::string> &options = {});
  // The job's id from lp's "request id is QUEUE-N" line; none when lp failed.
  std::optional<int> print(const std::string &queue, const std::vector<std::string> &arguments,
                           const std::string &input = {});
  std::optional<JobState> jobState(int job);
  bool waitForJob(int job, JobState state);
  // What `lpstat -l -p QUEUE` prints.
  std::string printerStatus(const std::string &queue);
  std::string errorLog() const;

  // Stops the daemon and waits for it; true when it ended by itself before the bound.
  bool stop();

 private:
  std::filesystem::path folder_;
  std::string socket_;
  int pid_ = -1;
};

}  // namespace ostrel::test

#endif
