// A job (backend(7): job-id user title copies options [file]): the data of the file argument,
// as many times as the copies ask, or of standard input, written in chunks to the printer its
// URI names, with the back channel, the side channel and the printer's state served while it
// runs. Returns the exit code the print server acts on (cups/backend.h).
#ifndef OSTREL_BACKEND_JOB_H
#define OSTREL_BACKEND_JOB_H

#include <optional>
#include <string>

namespace ostrel::backend {

struct JobArguments {
  std::string uri;
  std::string copies;   // argv[4]
  std::string options;  // argv[5]
  std::optional<std::string> file;
};

int runJob(const JobArguments &job);

}  // namespace ostrel::backend

#endif
