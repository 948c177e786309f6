// The printer's port status, asked at a modest rate before and during a job, told to the print
// server as printer-state reasons when they change: media-empty-error (out of paper),
// offline-report (not selected), other (an error the status does not explain), each removed
// again once the printer recovers. A printer that refuses the request is not asked again.
#ifndef OSTREL_BACKEND_STATEPOLLING_H
#define OSTREL_BACKEND_STATEPOLLING_H

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::backend {

// The reasons a port status byte stands for.
std::set<std::string> reasonsOf(const UsbPrinterPortStatus &status);

class StatePolling {
 public:
  static constexpr std::chrono::milliseconds kInterval{1000};

  explicit StatePolling(UsbInterfaceHandle printer) : printer_(printer) {}
  // Removes the reasons it added: the job is over, the print server asks no more.
  ~StatePolling();
  StatePolling(const StatePolling &) = delete;
  StatePolling &operator=(const StatePolling &) = delete;

  // Asks now; reports what changed. The status, or none when the printer gives none.
  std::optional<UsbPrinterPortStatus> pollNow();
  // Asks when the interval since the last time has passed.
  void pollIfDue();
  // The last status read; none before the first or when the printer gives none.
  const std::optional<UsbPrinterPortStatus> &last() const { return last_; }
  bool outOfPaper() const { return reported_.count("media-empty-error") != 0; }

  // A reason the job itself knows of (offline-report while the printer is absent).
  void report(const std::string &reason, bool present);

 private:
  void show(const std::set<std::string> &reasons);

  UsbInterfaceHandle printer_;
  bool refused_ = false;
  std::optional<UsbPrinterPortStatus> last_;
  std::set<std::string> reported_;
  std::chrono::steady_clock::time_point lastPoll_{};
};

}  // namespace ostrel::backend

#endif
