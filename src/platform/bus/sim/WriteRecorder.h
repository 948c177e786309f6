// Files that a program in another process reads while a simulated device takes data: every byte
// its OUT pipes receive, appended as each transfer arrives, and one line for each claim, release
// and request on the default pipe that sends the device something (a soft reset, a vendor write).
// A print queue's backend runs in a process of its own, so its test can only look at files.
#ifndef OSTREL_PLATFORM_BUS_SIM_WRITERECORDER_H
#define OSTREL_PLATFORM_BUS_SIM_WRITERECORDER_H

#include <cstddef>
#include <memory>
#include <string>

namespace ostrel::sim::detail {

class WriteRecorder {
 public:
  // Opens both files for appending, creating them; an empty path records nothing of that kind.
  // Null, with the reason in `error`, when a file cannot be opened.
  static std::shared_ptr<WriteRecorder> open(const std::string &outPath, const std::string &controlPath,
                                             std::string *error);
  ~WriteRecorder();
  WriteRecorder(const WriteRecorder &) = delete;
  WriteRecorder &operator=(const WriteRecorder &) = delete;

  void outBytes(const void *data, std::size_t size) const;
  // One line; the newline is added.
  void controlLine(const std::string &line) const;

 private:
  WriteRecorder(int out, int control) : out_(out), control_(control) {}
  int out_;      // -1: not recorded
  int control_;  // -1: not recorded
};

}  // namespace ostrel::sim::detail

#endif
