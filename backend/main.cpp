// ostrelusb: the print server's backend for USB printers, on the library. With no arguments it
// lists the printers attached; with five or six it prints a job to the one its device URI names
// (backend(7)).
#include <cups/backend.h>

#include <cstdio>
#include <cstdlib>

#include "Discovery.h"
#include "Job.h"
#include "LogLines.h"

int main(int argc, char *argv[]) {
  using namespace ostrel::backend;
  if (argc == 1) return runDiscovery();
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return CUPS_BACKEND_FAILED;
  }
  JobArguments job;
  // DEVICE_URI keeps what argv[0] may have lost (backend(7)).
  const char *uri = cupsBackendDeviceURI(argv);
  job.uri = uri != nullptr ? uri : argv[0];
  job.copies = argv[4];
  job.options = argv[5];
  if (argc == 7) job.file = argv[6];
  return runJob(job);
}
