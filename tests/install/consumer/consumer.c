/* A program of a library user, in C: it reaches both libraries through the installed header
 * and checks that the calls work, not only that they link. Usage: consumer <log path> */
#include <OstrelUsbXface/OstrelUsbXface.h>

#include <stdio.h>
#include <string.h>

static int fail(const char *what) {
  fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 2) return fail("usage: consumer <log path>");
  const char *logPath = argv[1];

  if (TraceStartLog(logPath) != 0) return fail("TraceStartLog did not flush its banner");
  if (gFileStream == NULL || gFileStream == stderr) return fail("the log is not on the file");

  /* The platform library's C API. */
  const UInt8 bytes[] = {'S', 'T', 'A', 'T', 'U', 'S', '?'};
  CFDataRef request = CFDataCreate(kCFAllocatorDefault, bytes, (CFIndex)sizeof bytes);
  if (request == NULL || CFDataGetLength(request) != (CFIndex)sizeof bytes) return fail("CFDataCreate");
  CFRelease(request);

  /* The library's C API: no printer is attached, so the handle finds nothing, but it exists. */
  UsbInterfaceHandle printer = CreateUsbInterface(0x3A5C, 0x0101, 7);
  if (printer == NULL) return fail("CreateUsbInterface gave no handle");
  ReleaseUsbInterface(printer);
  ReleaseUsbInterface(NULL);

  TraceLogBody("[c]", "[consumer]", "main", "consumer.c", 42, "released %d handle", 1);
  TraceStopLog();
  if (gFileStream != NULL) return fail("TraceStopLog left the file open");

  FILE *log = fopen(logPath, "r");
  if (log == NULL) return fail("the log file is missing");
  char content[4096];
  const size_t length = fread(content, 1, sizeof content - 1, log);
  fclose(log);
  content[length] = '\0';
  if (strstr(content, "##### START LOG : ") == NULL) return fail("no start banner in the log");
  if (strstr(content, "> : main in file:consumer.c line:42 ## released 1 handle\n") == NULL)
    return fail("no entry in the log");
  if (strstr(content, "##### STOP LOG : ") == NULL) return fail("no stop banner in the log");
  puts("consumer: ok");
  return 0;
}
