// How far a print job has got, redrawn in place on a terminal: bytes sent, rate and time left
// (percentage and time left only when the job's size is known).
//    42% [========>           ] 1.1 MiB of 2.6 MiB, 350.0 KiB/s, 4 s left
//   1.1 MiB sent, 350.0 KiB/s                                  (size not known: standard input)
#ifndef OSTREL_USB_TOOL_PROGRESSBAR_H
#define OSTREL_USB_TOOL_PROGRESSBAR_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace ostrel::tool {

class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on `stream` only when `shown`; total is the job's size when known.
  ProgressBar(std::FILE *stream, bool shown, std::optional<std::uint64_t> total);
  // The first call draws, later ones at most every tenth of a second.
  void update(std::uint64_t done);
  // The last state, whatever the time, and the end of the line. Called once; the destructor
  // calls it when nobody did.
  void finish(std::uint64_t done);
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  // The line for a state, without the carriage return (for tests of its form).
  static std::string line(std::uint64_t done, std::optional<std::uint64_t> total, double seconds, bool finished);

 private:
  void draw(std::uint64_t done, bool finished);

  std::FILE *stream_;
  bool shown_;
  std::optional<std::uint64_t> total_;
  Clock::time_point start_;
  std::optional<Clock::time_point> lastDraw_;
  std::uint64_t lastDone_ = 0;
  std::size_t lastWidth_ = 0;
  bool finished_ = false;
};

// "512 bytes", "1.5 KiB", "2.6 MiB", "1.0 GiB"
std::string byteAmount(double bytes);

}  // namespace ostrel::tool

#endif
