// The interface scenarios of the sweep: finding, opening, the exchange, the write, the two
// synchronous reads, the three asynchronous reads and the asynchronous write.
#include <algorithm>
#include <string>
#include <vector>

#include "InterfaceFixture.h"
#include "Scenario.h"

namespace ostrel::test::sweep {
namespace {

constexpr UInt32 kSecondLocation = 0x14200000;

// Tested before a client handed out by the library is called through: a non-null pointer alone
// does not show that it still has a reference.
bool liveClient(IOUSBInterfaceInterface190 **client) {
  return client != nullptr && platform::referenceCount(client) > 0;
}

// Whether some client holds the printer's interface: a second object cannot open it then.
bool claimed() {
  // A separate object makes the attempt, so the handle under test keeps its state. If the
  // interface was free, the probe's own open succeeds, and releasing the probe has to give that
  // claim back.
  UsbInterfaceHandle probe = CreateUsbInterface(0, 0, 0);
  IOUSBInterfaceInterface190 **found = nullptr;
  UsbInterfaceGetInterfaceHandleWithLocationID(probe, &found, kLocation);
  // When the probe finds no interface there is nothing to open, and the answer becomes false
  // through kIOReturnNoDevice.
  const IOReturn status = found != nullptr ? UsbInterfaceOpen(probe) : kIOReturnNoDevice;
  ReleaseUsbInterface(probe);
  // Exclusive access is the one status that proves another holder; success and every other failure
  // count as not claimed.
  return status == kIOReturnExclusiveAccess;
}

// The caller's open: success means the interface is ours and both pipes are ready.
bool openStep(Run &run, UsbInterfaceHandle handle) {
  const IOReturn status = UsbInterfaceOpen(handle);
  const bool goOn = run.report("open", status == kIOReturnSuccess, [&] {
    if (!claimed()) return notDone("the interface is not claimed");
    // Both sizes start at 0, so a pipe whose size is not filled in cannot look ready.
    UInt32 in = 0;
    UInt32 out = 0;
    UsbInterfaceGetMaxPacketSizeForInPipe(handle, &in);
    UsbInterfaceGetMaxPacketSizeForOutPipe(handle, &out);
    if (in == 64 && out == 64) return done();
    // One pipe may be missing, and only when reading pipe properties is the fault of this run. In
    // 64 and out 0 is then the defined outcome; 0 and 0 still fails.
    if (run.fails("GetPipeProperties") && (in == 64 || out == 64)) {
      return defined(
          "a pipe whose properties cannot be read is skipped, and the opening's result is that of "
          "its last call: the interface opens without that pipe, and transfers on it fail");
    }
    return notDone("its pipes are not ready");
  });
  // An open that fails has a duty too: an interface left claimed would shut out the next open by
  // anyone.
  if (status != kIOReturnSuccess) {
    run.expect(
        "open", [] { return !claimed(); }, "a failed open left the interface claimed");
  }
  // The callers transfer and close only when this is true; they release the handle in either case.
  return goOn;
}

void closeStep(Run &run, UsbInterfaceHandle handle) {
  const IOReturn status = UsbInterfaceClose(handle);
  // The status alone is not enough: a close that reports success must also let another object open
  // the interface.
  run.report("close", status == kIOReturnSuccess,
             [] { return claimed() ? notDone("the interface is still claimed") : done(); });
}

bool isPrefix(const std::vector<UInt8> &part, const std::vector<UInt8> &whole) {
  // The size test must come first, because std::equal reads as many elements of `whole` as `part`
  // has. An empty part counts as a prefix.
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

std::vector<UInt8> concatenated(const std::vector<std::vector<UInt8>> &packets) {
  std::vector<UInt8> all;
  for (const auto &packet : packets) all.insert(all.end(), packet.begin(), packet.end());
  return all;
}

// Base of the scenarios that need a single standard printer. bus() dereferences a pointer that is
// null until prepare() has run, so an override of prepare() calls this one before it uses bus() or
// printerId().
class OnePrinter : public Scenario {
 public:
  void prepare(sim::SimulatedBus &bus) override {
    bus_ = &bus;
    printer_ = bus.attach(testPrinter());
  }

 protected:
  sim::SimulatedBus &bus() const { return *bus_; }
  sim::DeviceId printerId() const { return printer_; }

 private:
  sim::SimulatedBus *bus_ = nullptr;
  sim::DeviceId printer_ = 0;
};

// ---- find ----

// A device of another maker that uses the same product ID, then two printers of one model: the
// search by identity, the step to the next interface of that identity, and the search by
// location.
class Find : public Scenario {
 public:
  void prepare(sim::SimulatedBus &bus) override {
    // Attached first, so a search that compared the product ID alone would stop here, at a
    // location that neither printer has.
    sim::Device other = testPrinter(kProduct, 0x14000000);
    other.vendorId = 0x0BAD;
    bus.attach(other);
    bus.attach(testPrinter(kProduct, kLocation));
    bus.attach(testPrinter(kProduct, kSecondLocation));
  }

  void play(Run &run) override {
    UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
    const bool found = UsbInterfaceFindInterface(handle, kVendor, kProduct, 7) != 0;
    // Filled in by the judging of "find" and read again by that of "find next", so the order of
    // the two reports matters.
    UInt32 foundAt = 0;
    // A printer whose identity cannot be read may be passed over: either printer will do.
    if (run.report("find", found, [&] {
          UsbInterfaceGetLocationID(handle, &foundAt);
          // Finding the second printer is accepted; any other location is measured against the
          // first. A handle at 0x14000000 therefore fails, as does one that stands nowhere.
          return foundAt == kSecondLocation ? standsAt(handle, kSecondLocation) : standsAt(handle, kLocation);
        })) {
      IOUSBInterfaceInterface190 **next = nullptr;
      UsbInterfaceGetNextInterfaceHandle(handle, &next);
      run.report("find next", next != nullptr, [&] {
        // Only the second printer follows the first.
        return foundAt == kLocation ? isAt(next, kSecondLocation) : notDone("no interface of that identity follows");
      });
      // Asked of the same object after the step to the next interface, so the search by location
      // must find the first printer wherever the object stands by now.
      IOUSBInterfaceInterface190 **atLocation = nullptr;
      UsbInterfaceGetInterfaceHandleWithLocationID(handle, &atLocation, kLocation);
      run.report("find at location", atLocation != nullptr, [&] { return isAt(atLocation, kLocation); });
    }
    ReleaseUsbInterface(handle);
  }

 private:
  // Shared by both ways of reading the identity. Vendor, product and class are compared before the
  // location, so another maker's device is named as such and not as a wrong location.
  static Verdict identity(UInt16 vendor, UInt16 product, UInt8 interfaceClass, UInt32 location, UInt32 wanted) {
    if (vendor != kVendor || product != kProduct || interfaceClass != 7) return notDone("the interface is another's");
    if (location != wanted) return notDone("the interface is at another location");
    return done();
  }
  // Reads the identity through the library's object, while isAt() asks the user client directly.
  // Location 0 is taken as standing at no interface, and it is looked at before the other getters
  // are called.
  static Verdict standsAt(UsbInterfaceHandle handle, UInt32 wanted) {
    UInt16 vendor = 0;
    UInt16 product = 0;
    UInt8 interfaceClass = 0;
    UInt32 location = 0;
    UsbInterfaceGetLocationID(handle, &location);
    if (location == 0) return notDone("the object stands at no interface");
    UsbInterfaceGetVendorId(handle, &vendor);
    UsbInterfaceGetProductId(handle, &product);
    UsbInterfaceGetDeviceClass(handle, &interfaceClass);
    return identity(vendor, product, interfaceClass, location, wanted);
  }
  static Verdict isAt(IOUSBInterfaceInterface190 **client, UInt32 wanted) {
    // Has to come before the four calls below, which go through the client's function table.
    if (!liveClient(client)) return notDone("the interface handed out is no live user client");
    UInt16 vendor = 0;
    UInt16 product = 0;
    UInt8 interfaceClass = 0;
    UInt32 location = 0;
    (*client)->GetDeviceVendor(client, &vendor);
    (*client)->GetDeviceProduct(client, &product);
    (*client)->GetInterfaceClass(client, &interfaceClass);
    (*client)->GetLocationID(client, &location);
    return identity(vendor, product, interfaceClass, location, wanted);
  }
};

// ---- open ----

class Open : public OnePrinter {
 public:
  void play(Run &run) override {
    UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
    if (openStep(run, handle)) closeStep(run, handle);
    ReleaseUsbInterface(handle);
  }
};

// ---- exchange ----

// The request-and-response call against a printer that answers every request with the
// request's bytes plus one.
class Exchange : public OnePrinter {
 public:
  void prepare(sim::SimulatedBus &bus) override {
    OnePrinter::prepare(bus);
    // The answer is made from what arrived, so a right response also shows that the request came
    // through whole: a request byte of 4 comes back as 5. The bytes are unsigned, so 255 would
    // wrap to 0.
    bus.setResponder(printerId(), kOut, kIn, [](const std::vector<std::uint8_t> &received) {
      std::vector<std::uint8_t> answer(received);
      for (auto &byte : answer) ++byte;
      return std::vector<sim::Packet>{answer};
    });
  }

  void play(Run &run) override {
    UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
    // No openStep() here: this call opens and closes the interface itself, which is why the claim
    // is checked after it.
    const IOReturn status = UsbInterfaceSendDataAndReturnResponse(handle, request_, response_, 1, 1000);
    run.report("exchange", status == kIOReturnSuccess, [&] {
      const std::vector<sim::Packet> writes = bus().writes(printerId(), kOut);
      // The last packet must be the whole request; ten bytes fit into one packet of 64.
      if (writes.empty() || writes.back() != pattern(10)) return notDone("the request never reached the device");
      if (bytesOf(response_) == pattern(10, 1)) return done();
      if (bytesOf(response_).empty()) {
        return defined(
            "the response read's outcome shows only in the response; callers that send a command "
            "without a reply rely on success with an empty response");
      }
      return notDone("the response holds other bytes");
    });
    // Not tied to the status: a failed exchange too may leave either no response or the whole
    // answer, but not five of its ten bytes.
    run.expect(
        "exchange", [&] { return bytesOf(response_).empty() || bytesOf(response_) == pattern(10, 1); },
        "the response is a part of the answer or other bytes");
    // A close that the platform refused leaves the claim, and the exchange reports that failure.
    run.expect(
        "exchange", [&] { return !claimed() || (status != kIOReturnSuccess && run.fails("USBInterfaceClose")); },
        "the exchange left the interface claimed");
    ReleaseUsbInterface(handle);
  }

 private:
  Owned<CFMutableDataRef> request_ = mutableData(pattern(10));
  Owned<CFMutableDataRef> response_ = mutableData();
};

// ---- write ----

// A write with a flush of the IN pipe, where a stale answer waits.
class Write : public OnePrinter {
 public:
  void prepare(sim::SimulatedBus &bus) override {
    OnePrinter::prepare(bus);
    // Queued before the write, so it is waiting in the IN pipe when the flush runs. Its values
    // start elsewhere than those of the written data, so the two cannot be confused.
    bus.queueIn(printerId(), kIn, kStale);
  }

  void play(Run &run) override {
    UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
    if (openStep(run, handle)) {
      const IOReturn status = UsbInterfaceWrite(handle, data_, 1000, 50, true);
      run.report("write", status == kIOReturnSuccess, [&] {
        const std::vector<sim::Packet> writes = bus().writes(printerId(), kOut);
        if (writes.empty() || writes.back() != pattern(20)) return notDone("nothing reached the device");
        // Looked at only after the written bytes were found on the device, since the probe reads
        // from the pipe and so changes what waits there.
        if (staleAnswerWaits(handle)) {
          return defined(
              "a write's result is the write's own: the flush after it only tries, and what it "
              "met stays out of the result");
        }
        return done();
      });
      closeStep(run, handle);
    }
    ReleaseUsbInterface(handle);
  }

 private:
  // Takes the stale answer if it is still there (the object is closed afterwards anyway).
  static bool staleAnswerWaits(UsbInterfaceHandle handle) {
    auto probe = mutableData();
    // Both conditions are needed: a read that brings nothing, or brings other bytes, does not show
    // that the flush left the stale answer.
    return UsbInterfaceReadTO(handle, probe, 1, 1) == kIOReturnSuccess && bytesOf(probe) == kStale;
  }
  inline static const std::vector<UInt8> kStale = pattern(5, 200);
  Owned<CFMutableDataRef> data_ = mutableData(pattern(20));
};

// ---- the timed read ----

// A read over a budget against an answer of one full packet and a short one.
class TimedRead : public OnePrinter {
 public:
  void prepare(sim::SimulatedBus &bus) override {
    OnePrinter::prepare(bus);
    // The order of queuing is the order of arrival: the full packet first, then the short one.
    for (const auto &packet : kPackets) bus.queueIn(printerId(), kIn, packet);
  }

  void play(Run &run) override {
    UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
    if (openStep(run, handle)) {
      UsbInterfaceRead(handle, data_, 1000, 50);
      const std::vector<UInt8> sent = concatenated(kPackets);
      // The outcome is taken from the object's status after the call, not from a result of the
      // call itself.
      run.report("read", handle->GetStatus() == kIOReturnSuccess, [&] {
        if (bytesOf(data_) == sent) return done();
        // If the second transfer times out, the data holds 64 of the 74 bytes, which is a prefix
        // and passes. The same short data without such a fault is a failure.
        if (isPrefix(bytesOf(data_), sent) && run.failsRecoverably("ReadPipeTO")) {
          return defined(
              "a read that meets silence (a timed-out transfer whose stall clearing succeeded) "
              "ends with success and the bytes that came before it");
        }
        return notDone("the data is not what the device sent");
      });
      // Applies to a failed read as well: fewer bytes are allowed, but those present must be the
      // first ones sent, in order.
      run.expect(
          "read", [&] { return isPrefix(bytesOf(data_), sent); }, "the data holds bytes the device never sent");
      closeStep(run, handle);
    }
    ReleaseUsbInterface(handle);
  }

 private:
  // The first packet fills the endpoint's 64 bytes and the second does not, so the data spans two
  // transfers, 64 + 10 = 74 bytes in all.
  inline static const std::vector<std::vector<UInt8>> kPackets{pattern(64, 1), pattern(10, 100)};
  Owned<CFMutableDataRef> data_ = mutableData();
};

// ---- the single read ----

class SingleRead : public OnePrinter {
 public:
  void prepare(sim::SimulatedBus &bus) override {
    OnePrinter::prepare(bus);
    bus.queueIn(printerId(), kIn, kAnswer);
  }

  void play(Run &run) override {
    UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
    if (openStep(run, handle)) {
      const IOReturn status = UsbInterfaceReadTO(handle, data_, 1000, 50);
      run.report("read once", status == kIOReturnSuccess, [&] {
        if (bytesOf(data_) == kAnswer) return done();
        // Empty data with a success status needs one of these faults as its reason; in any other
        // run it is a failure.
        if (bytesOf(data_).empty() &&
            (run.failsRecoverably("ReadPipeTO") || run.fails("ReadPipeTO", kIOReturnNotResponding))) {
          return defined(
              "a single read whose transfer timed out, stalled or found the device not responding "
              "returns the status of the stall clearing, with no bytes");
        }
        return notDone("the data is not what the device sent");
      });
      // Stricter than the timed read: the answer is a single packet of ten bytes, so a prefix of
      // it is not accepted.
      run.expect(
          "read once", [&] { return bytesOf(data_).empty() || bytesOf(data_) == kAnswer; },
          "the data holds bytes the device never sent");
      closeStep(run, handle);
    }
    ReleaseUsbInterface(handle);
  }

 private:
  inline static const std::vector<UInt8> kAnswer = pattern(10, 7);
  Owned<CFMutableDataRef> data_ = mutableData();
};

// ---- the asynchronous reads ----

// What a direct (buffer or sized) read's callback saw.
struct DirectCompletion {
  IOReturn status;
  std::vector<UInt8> bytes;
};

class DirectRead : public OnePrinter {
 protected:
  // `byteCount` is the number itself carried in a pointer, not an address. It is held to the
  // buffer's 64 bytes, so a wrong count shows as a failed comparison and not as a read past the
  // end. The bytes are copied at once, which keeps them apart from later changes to the buffer.
  static void completed(void *refCon, IOReturn status, void *byteCount) {
    auto *self = static_cast<DirectRead *>(refCon);
    const auto count = std::min<std::size_t>(reinterpret_cast<std::uintptr_t>(byteCount), self->buffer_.size());
    self->completions_.push_back({status, std::vector<UInt8>(self->buffer_.begin(), self->buffer_.begin() + count)});
  }

  // The answer arrives; success of the arming means that a completion brings it.
  void answerAndJudge(Run &run, const char *arming, IOReturn armed) {
    // Queued only after the arming, so the armed read is already waiting when the answer comes.
    // The completion is delivered by the run loop, which has to be served before anything is
    // judged.
    bus().queueIn(printerId(), kIn, kAnswer);
    serveRunLoop();
    run.report(arming, armed == kIOReturnSuccess,
               [&] { return completions_.empty() ? notDone("no read was armed") : done(); });
    // Completions are judged one by one with their own status, apart from the arming: a read can
    // be armed and still complete with an error.
    for (const DirectCompletion &completion : completions_) {
      run.report("completion", completion.status == kIOReturnSuccess, [&] {
        return completion.bytes == kAnswer ? done() : notDone("the buffer does not hold what the device sent");
      });
    }
  }

  inline static const std::vector<UInt8> kAnswer = pattern(12, 3);
  // A member, because the transfer writes into it after the arming call has returned.
  std::vector<UInt8> buffer_ = std::vector<UInt8>(64);
  std::vector<DirectCompletion> completions_;
};

class BufferRead : public DirectRead {
 public:
  void play(Run &run) override {
    UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
    if (openStep(run, handle)) {
      const IOReturn armed = UsbInterfaceRegisterAsyncReadCallback(handle, &completed, buffer_.data(), this);
      answerAndJudge(run, "arm buffer read", armed);
      UsbInterfaceDisarmAsyncReadCallback(handle);
      closeStep(run, handle);
    }
    // Reached also when the open did not succeed, and a second time when it did, so disarming has
    // to bear an object with no read armed.
    UsbInterfaceDisarmAsyncReadCallback(handle);
    ReleaseUsbInterface(handle);
  }
};

class SizedRead : public DirectRead {
 public:
  void play(Run &run) override {
    UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
    if (openStep(run, handle)) {
      CFRunLoopSourceRef source = nullptr;
      const IOReturn made = UsbInterfaceGetRunLoopSource(handle, &source);
      // The read is armed only once the source exists, because its completion is delivered through
      // the run loop.
      if (run.report("event source", made == kIOReturnSuccess,
                     [&] { return source != nullptr ? done() : notDone("there is no source"); })) {
        const IOReturn armed = UsbInterfaceRegisterReadCallback(handle, &completed, buffer_.data(), this, 0);
        answerAndJudge(run, "arm sized read", armed);
      }
      // Here the close comes before the disarming, the reverse of BufferRead, so both orders are
      // played.
      closeStep(run, handle);
    }
    UsbInterfaceDisarmAsyncReadCallback(handle);
    ReleaseUsbInterface(handle);
  }
};

// The read into a data object that arms itself again after each completion: two answers, two
// callbacks.
class DataRead : public OnePrinter {
 public:
  void play(Run &run) override {
    UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
    if (openStep(run, handle)) {
      const IOReturn armed = handle->RegisterAsyncReadCallback(&completed, data_, this);
      bus().queueIn(printerId(), kIn, kAnswers[0]);
      serveRunLoop();
      const bool goOn = run.report("arm data read", armed == kIOReturnSuccess,
                                   [&] { return seen_.empty() ? notDone("no read was armed") : done(); });
      if (goOn) {
        // Nothing is armed by hand for the second answer: it can reach a callback only through the
        // read that the library armed after the first.
        bus().queueIn(printerId(), kIn, kAnswers[1]);
        serveRunLoop();
        judgeCallbacks(run);
      }
      // Closing aborts the read armed last; its completion still comes through the run loop.
      closeStep(run, handle);
      serveRunLoop();
      UsbInterfaceDisarmAsyncReadCallback(handle);
    }
    UsbInterfaceDisarmAsyncReadCallback(handle);
    ReleaseUsbInterface(handle);
  }

 private:
  static void completed(IOReturn status, CFMutableDataRef data, void *refCon) {
    // The bytes are copied because the same data object serves the next read. Each callback must
    // see its own answer alone, so the second one finds 7 bytes, not 10 + 7.
    const UInt8 *start = CFDataGetBytePtr(data);
    static_cast<DataRead *>(refCon)->seen_.push_back(
        {status, std::vector<UInt8>(start, start + CFDataGetLength(data))});
  }

  // A callback's success also means the next read is armed: the second answer reaches a second
  // callback.
  void judgeCallbacks(Run &run) {
    for (std::size_t i = 0; i < seen_.size() && i < kAnswers.size(); ++i) {
      run.report("callback #" + std::to_string(i + 1), seen_[i].status == kIOReturnSuccess, [&] {
        if (seen_[i].bytes != kAnswers[i]) return notDone("the data object does not hold what the device sent");
        // Asks whether the callbacks stopped after this one. With two answers that concerns only
        // the first; after the last answer no further callback is expected.
        if (i + 1 < kAnswers.size() && seen_.size() == i + 1) {
          // The first arming brings callback 1, so the arming that follows index 0 is call 2,
          // which is i + 2. A fault at another call does not explain the missing callback.
          if (run.fails("ReadPipeAsync") && run.fault().nth == i + 2) {
            return defined("a read that the platform refuses to arm again is not reported: the reads stop");
          }
          return notDone("the next read was not armed");
        }
        return done();
      });
    }
  }

  inline static const std::vector<std::vector<UInt8>> kAnswers{pattern(10, 1), pattern(7, 50)};
  Owned<CFMutableDataRef> data_ = mutableData();
  std::vector<DirectCompletion> seen_;
};

// ---- the asynchronous write ----

class AsyncWrite : public OnePrinter {
 public:
  void play(Run &run) override {
    UsbInterfaceHandle handle = CreateUsbInterface(kVendor, kProduct, 7);
    if (openStep(run, handle)) {
      CFRunLoopSourceRef source = nullptr;
      const IOReturn made = UsbInterfaceGetRunLoopSource(handle, &source);
      if (run.report("event source", made == kIOReturnSuccess,
                     [&] { return source != nullptr ? done() : notDone("there is no source"); })) {
        UsbInterfaceRearmAsyncReadCallback(handle);
        handle->WriteAsync(bytes_.data(), static_cast<UInt32>(bytes_.size()), &completed, this);
        // Read before the run loop is served, so that it is the status of the submission and not
        // something a completion has changed.
        const IOReturn submitted = handle->GetStatus();
        serveRunLoop();
        run.report("write asynchronously", submitted == kIOReturnSuccess, [&] {
          // A completion, whatever its status, proves that the write was submitted; the loop below
          // judges how it ended.
          if (!completions_.empty()) return done();
          if (run.failsRecoverably("WritePipeAsync")) {
            return defined(
                "an asynchronous write refused with a timeout or a stall leaves the stall clearing's "
                "status, and nothing is sent");
          }
          return notDone("no write was submitted");
        });
        for (const IOReturn status : completions_) {
          run.report("completion", status == kIOReturnSuccess, [&] {
            // The device's own record decides, not the callback's byte count, which completed()
            // leaves unread.
            const std::vector<sim::Packet> writes = bus().writes(printerId(), kOut);
            return !writes.empty() && writes.back() == bytes_ ? done() : notDone("nothing reached the device");
          });
        }
      }
      UsbInterfaceDisarmAsyncReadCallback(handle);
      closeStep(run, handle);
    }
    UsbInterfaceDisarmAsyncReadCallback(handle);
    ReleaseUsbInterface(handle);
  }

 private:
  static void completed(void *refCon, IOReturn status, void *) {
    static_cast<AsyncWrite *>(refCon)->completions_.push_back(status);
  }

  // Kept in the scenario because the write may still be using the bytes after WriteAsync() has
  // returned.
  std::vector<UInt8> bytes_ = pattern(16, 9);
  std::vector<IOReturn> completions_;
};

template <typename Kind>
ScenarioRow row(const char *name) {
  // The maker builds a scenario at each call, so completions, buffers and data objects start empty
  // in every run.
  return {name, [] { return std::make_unique<Kind>(); }};
}

}  // namespace

std::vector<ScenarioRow> interfaceScenarios() {
  return {row<Find>("Find"),           row<Open>("Open"),
          row<Exchange>("Exchange"),   row<Write>("Write"),
          row<TimedRead>("TimedRead"), row<SingleRead>("SingleRead"),
          row<DataRead>("DataRead"),   row<BufferRead>("BufferRead"),
          row<SizedRead>("SizedRead"), row<AsyncWrite>("AsyncWrite")};
}

}  // namespace ostrel::test::sweep
