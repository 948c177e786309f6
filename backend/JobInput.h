// Where a job's data comes from: the file the print server names (sent once for each copy), or
// standard input (the filters make the copies then).
#ifndef OSTREL_BACKEND_JOBINPUT_H
#define OSTREL_BACKEND_JOBINPUT_H

#include <optional>
#include <string>

namespace ostrel::backend {

class JobInput {
 public:
  // Null, with the reason in `error`, when the file cannot be opened.
  static std::optional<JobInput> open(const std::optional<std::string> &file, int copies, std::string *error);
  JobInput(JobInput &&other) noexcept;
  JobInput &operator=(JobInput &&other) = delete;
  JobInput(const JobInput &) = delete;
  JobInput &operator=(const JobInput &) = delete;
  ~JobInput();

  int fd() const { return fd_; }
  // How many times the descriptor's data is sent: the copies of a file, once for standard input.
  int copies() const { return copies_; }
  // Back to the file's first byte for the next copy; false when it cannot go back.
  bool rewind() const;
  const std::string &name() const { return name_; }

 private:
  JobInput(int fd, bool owned, int copies, std::string name);
  int fd_;
  bool owned_;
  int copies_;
  std::string name_;
};

// argv[4] as a count of copies: at least 1; a value that is no number counts as 1.
int copiesOf(const std::string &text);

}  // namespace ostrel::backend

#endif
