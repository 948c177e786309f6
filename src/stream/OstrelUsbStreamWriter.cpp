// The streaming writer's class and C functions: each forwards to the engine (StreamWriter).
#include "OstrelUsbXface/OstrelUsbStream.h"
#include "stream/StreamWriter.h"

// The engine keeps a reference to the interface, which must outlive this writer.
OstrelUsbStreamWriter::OstrelUsbStreamWriter(OstrelUsbInterface &interface)
    : mWriter(std::make_unique<ostrel::stream::StreamWriter>(interface)) {}

// Defined here, where the engine's full type is known, as destroying it requires.
OstrelUsbStreamWriter::~OstrelUsbStreamWriter() = default;

// Zero for either value selects its default; during a job the call returns kIOReturnBusy and
// changes nothing.
IOReturn OstrelUsbStreamWriter::SetTransfers(UInt32 count, UInt32 size) { return mWriter->setTransfers(count, size); }

// In milliseconds, with zero for no limit. Time counts only while an OUT transfer is in flight, so
// a slow source does not trip it.
void OstrelUsbStreamWriter::SetTimeout(UInt32 noDataTimeout) { mWriter->setTimeout(noDataTimeout); }

void OstrelUsbStreamWriter::SetProgressCallback(UsbStreamProgressCallback callback, void *refCon) {
  mWriter->setProgressCallback(callback, refCon);
}

// A nonzero readSize is rounded down to whole packets, at least one: 1000 with 512-byte packets
// reads 512. Zero selects a default number of packets.
IOReturn OstrelUsbStreamWriter::SetBackChannel(UsbStreamBackChannelCallback callback, void *refCon, UInt32 readSize) {
  return mWriter->setBackChannel(callback, refCon, readSize);
}

// Blocks, running the calling thread's run loop, until every transfer is back; fd stays open.
IOReturn OstrelUsbStreamWriter::SendFile(int fd) { return mWriter->sendFile(fd); }

// The fill callback ends the job's bytes by reporting success with zero bytes. If it returns a
// failure, bytes gathered earlier are still submitted and that status becomes the result, unless
// one was already set.
IOReturn OstrelUsbStreamWriter::SendFromCallback(UsbStreamFillCallback fill, void *refCon) {
  return mWriter->sendFromCallback(fill, refCon);
}

// The request persists: later sends on this writer return kIOReturnAborted, so a new job needs a
// new writer.
void OstrelUsbStreamWriter::Cancel() { mWriter->cancel(); }

UsbStreamProgress OstrelUsbStreamWriter::GetProgress() const { return mWriter->progress(); }

extern "C" {

UsbStreamWriterHandle CreateUsbStreamWriter(UsbInterfaceHandle interface) {
  try {
    return new OstrelUsbStreamWriter(*interface);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// Null is accepted. Do not call it from a callback of a running job, which still uses the writer
// after the callback returns.
void ReleaseUsbStreamWriter(UsbStreamWriterHandle writer) { delete writer; }

IOReturn UsbStreamWriterSetTransfers(UsbStreamWriterHandle writer, UInt32 count, UInt32 size) {
  return writer->SetTransfers(count, size);
}

void UsbStreamWriterSetTimeout(UsbStreamWriterHandle writer, UInt32 noDataTimeout) {
  writer->SetTimeout(noDataTimeout);
}

void UsbStreamWriterSetProgressCallback(UsbStreamWriterHandle writer, UsbStreamProgressCallback callback,
                                        void *refCon) {
  writer->SetProgressCallback(callback, refCon);
}

IOReturn UsbStreamWriterSetBackChannel(UsbStreamWriterHandle writer, UsbStreamBackChannelCallback callback,
                                       void *refCon, UInt32 readSize) {
  return writer->SetBackChannel(callback, refCon, readSize);
}

IOReturn UsbStreamWriterSendFile(UsbStreamWriterHandle writer, int fd) { return writer->SendFile(fd); }

IOReturn UsbStreamWriterSendFromCallback(UsbStreamWriterHandle writer, UsbStreamFillCallback fill, void *refCon) {
  return writer->SendFromCallback(fill, refCon);
}

void UsbStreamWriterCancel(UsbStreamWriterHandle writer) { writer->Cancel(); }

// The returned count comes from the same snapshot as the structure, so the two agree; progress
// must not be null.
UInt64 UsbStreamWriterGetProgress(UsbStreamWriterHandle writer, UsbStreamProgress *progress) {
  *progress = writer->GetProgress();
  return progress->bytesSent;
}

}  // extern "C"
