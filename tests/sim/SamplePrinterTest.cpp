// The built-in sample printer, and the same printer as docs/simulator.md writes it in JSON.
#include <atomic>
#include <future>

#include "DocsExample.h"
#include "SimBusTest.h"

namespace ostrel::test {
namespace {

// Everything a caller can observe of the first device of a bus without changing it much:
// what the registry is told, every descriptor, and the answers to a few requests.
struct Observed {
  platform::DeviceInfo info;
  // Holds the printer-class answers too, after the descriptors. Each entry ends with one added
  // byte, 1 for success and 0 for failure, so a refused request differs from an empty answer.
  std::vector<sim::Packet> descriptors;
  std::vector<std::vector<sim::Packet>> answers;  // per request: the packets read on each IN endpoint
};

// Asks for the descriptors first, then makes the class requests, then writes each request text to
// the OUT endpoints and drains the IN endpoints. The writes change the printer's state, so two
// buses compare fairly when both are observed once from a fresh start.
Observed observe(sim::SimulatedBus &simulator) {
  std::shared_ptr<platform::Bus> contract = contractOf(simulator);
  platform::Bus &bus = *contract;
  Observed observed;
  auto devices = bus.devices();
  EXPECT_EQ(devices.size(), 1u);
  // ASSERT_ macros cannot be used in a function that returns a value, so an empty bus is caught by
  // hand before front() is called on it.
  if (devices.empty()) return observed;
  sim::DeviceId device = devices.front();
  observed.info = bus.describe(device).value();

  // Pairs of descriptor type with index, and language: the device, the configuration, the list of
  // languages, then strings 1 to 4 in 0x0409.
  const std::uint16_t requests[][2] = {{0x0100, 0},      {0x0200, 0},      {0x0300, 0},     {0x0301, 0x0409},
                                       {0x0302, 0x0409}, {0x0303, 0x0409}, {0x0304, 0x0409}};
  for (auto [value, language] : requests) {
    sim::Packet buffer(255);
    std::uint32_t done = 0;
    IOReturn status = bus.controlRequest(device, {0x80, 6, value, language, 255}, buffer.data(), 1000, &done);
    buffer.resize(done);
    // Added after the trim to `done`, so it is the last byte whatever the answer's length: a port
    // status of 0x18 is stored as {0x18, 1}.
    buffer.push_back(static_cast<std::uint8_t>(status == kIOReturnSuccess));
    observed.descriptors.push_back(buffer);
  }
  // The printer class's requests to interface 0: its device ID and its port status.
  const platform::ControlSetup classRequests[] = {{0xA1, 0, 0, 0x0000, 1024}, {0xA1, 1, 0, 0, 1}};
  for (const platform::ControlSetup &setup : classRequests) {
    sim::Packet buffer(setup.wLength);
    std::uint32_t done = 0;
    IOReturn status = bus.controlRequest(device, setup, buffer.data(), 1000, &done);
    buffer.resize(done);
    buffer.push_back(static_cast<std::uint8_t>(status == kIOReturnSuccess));
    observed.descriptors.push_back(buffer);
  }

  // "ID?more" shows whether a known request followed by more text is treated like the request
  // alone, "hello" is text of no special form, and the empty string is a transfer of no bytes.
  for (const char *request : {"ID?", "STATUS?", "hello", "ID?more", ""}) {
    sim::Packet bytes = bytesOf(request);
    for (const auto &interface : observed.info.interfaces) {
      for (const auto &endpoint : interface.endpoints) {
        // Bit 7 of an endpoint address is its direction: 0x82 is IN and skipped here, 0x01 is OUT
        // and written to.
        if (endpoint.address & 0x80) continue;
        std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        EXPECT_EQ(bus.transfer(device, endpoint.address, bytes.data(), &size, 1000, 50), kIOReturnSuccess);
      }
    }
    std::vector<sim::Packet> packets;
    for (const auto &interface : observed.info.interfaces) {
      for (const auto &endpoint : interface.endpoints) {
        if (!(endpoint.address & 0x80)) continue;
        // Reads until the endpoint has nothing more and the read fails at its 10 ms bound.
        // Draining keeps the answers to one request from being counted with the next. An endpoint
        // that always had data would never end this loop.
        for (;;) {
          sim::Packet buffer(endpoint.maxPacketSize);
          std::uint32_t size = endpoint.maxPacketSize;
          IOReturn status = bus.transfer(device, endpoint.address, buffer.data(), &size, 10, 0);
          if (status != kIOReturnSuccess) break;
          buffer.resize(size);
          // The address goes in front, so equal data from two endpoints stays distinct, and an
          // empty packet from 0x82 is still recorded, as {0x82}.
          buffer.insert(buffer.begin(), endpoint.address);
          packets.push_back(buffer);
        }
      }
    }
    // Stored even when nothing was read, so the index of an entry is the index of its request.
    observed.answers.push_back(packets);
  }
  return observed;
}

// Interfaces and endpoints are compared by position, so the same ones in another order count as
// different. The number of each is compared before its loop, which keeps the index into b in
// range. The manufacturer and product texts are not compared here; observe() reads the string
// descriptors separately.
bool sameInfo(const platform::DeviceInfo &a, const platform::DeviceInfo &b) {
  if (a.locationId != b.locationId || a.deviceDescriptor != b.deviceDescriptor || a.serialNumber != b.serialNumber ||
      a.interfaces.size() != b.interfaces.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.interfaces.size(); ++i) {
    const auto &x = a.interfaces[i];
    const auto &y = b.interfaces[i];
    if (x.number != y.number || x.alternateSetting != y.alternateSetting || x.interfaceClass != y.interfaceClass ||
        x.interfaceSubClass != y.interfaceSubClass || x.interfaceProtocol != y.interfaceProtocol ||
        x.endpoints.size() != y.endpoints.size()) {
      return false;
    }
    for (std::size_t k = 0; k < x.endpoints.size(); ++k) {
      const auto &e = x.endpoints[k];
      const auto &f = y.endpoints[k];
      if (e.address != f.address || e.transferType != f.transferType || e.maxPacketSize != f.maxPacketSize ||
          e.interval != f.interval) {
        return false;
      }
    }
  }
  return true;
}

TEST(SamplePrinterTest, IsTheDocumentedPrinter) {
  auto sample = sim::SimulatedBus::samplePrinter();
  std::shared_ptr<platform::Bus> contract = contractOf(*sample);
  platform::Bus &bus = *contract;
  ASSERT_EQ(bus.devices().size(), 1u);
  sim::DeviceId device = bus.devices().front();
  auto info = bus.describe(device).value();
  EXPECT_EQ(info.vendorId(), 0x3A5C);
  EXPECT_EQ(info.productId(), 0x0101);
  EXPECT_EQ(info.locationId, 0x14100000u);
  EXPECT_EQ(info.serialNumber, "OST0001");
  ASSERT_EQ(info.interfaces.size(), 2u);
  EXPECT_EQ(info.interfaces[0].interfaceClass, 7);
  EXPECT_EQ(info.interfaces[1].interfaceClass, 255);
  ASSERT_EQ(info.interfaces[1].endpoints.size(), 2u);
  EXPECT_EQ(info.interfaces[1].endpoints[0].address, 0x03);
  EXPECT_EQ(info.interfaces[1].endpoints[1].address, 0x84);

  struct Exchange {
    std::string request;
    std::string answer;
  };
  // The first two requests have fixed answers; the third matches neither and comes back as an
  // echo. Each answer is shorter than 64 bytes, so a single read takes it whole.
  for (const Exchange &exchange : {Exchange{"ID?", "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;"},
                                   Exchange{"STATUS?", "READY"}, Exchange{"print this", "print this"}}) {
    SCOPED_TRACE(exchange.request);
    sim::Packet request = bytesOf(exchange.request);
    std::uint32_t size = static_cast<std::uint32_t>(request.size());
    ASSERT_EQ(bus.transfer(device, 0x01, request.data(), &size, 1000, 50), kIOReturnSuccess);
    sim::Packet answer(64);
    // The size goes in as the room in the buffer and comes out as the number of bytes read, so it
    // is set afresh for each read.
    std::uint32_t room = 64;
    ASSERT_EQ(bus.transfer(device, 0x82, answer.data(), &room, 100, 0), kIOReturnSuccess);
    answer.resize(room);
    EXPECT_EQ(answer, bytesOf(exchange.answer));
  }
}

TEST(SamplePrinterTest, LongEchoComesBackAsFullPacketsThenTheRest) {
  auto sample = sim::SimulatedBus::samplePrinter();
  std::shared_ptr<platform::Bus> contract = contractOf(*sample);
  platform::Bus &bus = *contract;
  sim::DeviceId device = bus.devices().front();
  sim::Packet job(150, 'j');
  std::uint32_t size = 150;
  ASSERT_EQ(bus.transfer(device, 0x01, job.data(), &size, 1000, 50), kIOReturnSuccess);
  // 150 bytes in packets of 64 are 64 + 64 + 22, one packet for each read.
  for (std::uint32_t expected : {64u, 64u, 22u}) {
    sim::Packet packet(64);
    std::uint32_t room = 64;
    ASSERT_EQ(bus.transfer(device, 0x82, packet.data(), &room, 100, 0), kIOReturnSuccess);
    EXPECT_EQ(room, expected);
  }
}

// An echo nobody reads fills the printer: it holds 1 MiB of echo and then takes no more data, a
// write timing out at its bound as a full printer's does (it NAKs), until some echo is read.
TEST(SamplePrinterTest, AnEchoNobodyReadsFillsThePrinterWhichThenTakesNoMore) {
  constexpr std::uint32_t kChunk = 4096;
  constexpr std::size_t kHeld = 1024 * 1024;
  auto sample = sim::SimulatedBus::samplePrinter();
  std::shared_ptr<platform::Bus> contract = contractOf(*sample);
  platform::Bus &bus = *contract;
  const sim::DeviceId device = bus.devices().front();
  sim::Packet chunk(kChunk, 'x');
  // The size is set anew on each call, because transfer() writes its result into it. The bound of
  // 5000 ms passes in virtual time, so the test does not really wait.
  const auto write = [&] {
    std::uint32_t size = kChunk;
    return bus.transfer(device, 0x01, chunk.data(), &size, 5000, 0);
  };
  std::size_t taken = 0;
  IOReturn status = kIOReturnSuccess;
  // 1 MiB in chunks of 4096 bytes is 256 writes, and the 257th is expected to time out. The limit
  // of twice that many tries ends the loop even if the printer never fills.
  for (std::size_t tries = 0; tries <= 2 * kHeld / kChunk && status == kIOReturnSuccess; ++tries) {
    const std::uint64_t before = sample->virtualTimeMs();
    status = write();
    if (status == kIOReturnSuccess) taken += kChunk;
    if (status != kIOReturnSuccess) {
      EXPECT_EQ(sample->virtualTimeMs() - before, 5000u) << "it waits out its bound";
    }
  }
  EXPECT_EQ(status, kIOUSBTransactionTimeout);
  EXPECT_EQ(taken, kHeld);
  EXPECT_EQ(sample->writes(device, 0x01).size(), kHeld / kChunk) << "a refused write is not taken";
  sim::Packet buffer(64);
  std::uint32_t room = 64;
  // Reading 64 bytes is enough for a whole chunk of 4096 to be taken: the printer accepts a write
  // while it holds less than its limit, even if that write goes past it. It then holds 4032 bytes
  // too many, so the next write is refused.
  ASSERT_EQ(bus.transfer(device, 0x82, buffer.data(), &room, 100, 0), kIOReturnSuccess);
  EXPECT_EQ(write(), kIOReturnSuccess) << "reading the echo makes room";
  EXPECT_EQ(write(), kIOUSBTransactionTimeout);
  // The submission itself succeeds and the timeout arrives through the callback. Starting from
  // success means that a callback that never ran would fail the check.
  std::atomic<IOReturn> asynchronous{kIOReturnSuccess};
  ASSERT_EQ(bus.submit(device, 0x01, chunk.data(), kChunk, [&](IOReturn done, std::uint32_t) { asynchronous = done; }),
            kIOReturnSuccess);
  EXPECT_EQ(asynchronous.load(), kIOUSBTransactionTimeout);
}

// In real time a write to the full printer waits for room: reading the echo, synchronously or
// asynchronously, lets it through long before its bound.
TEST(SamplePrinterTest, AWriteWaitingForRoomGoesThroughOnceTheEchoIsRead) {
  constexpr std::uint32_t kChunk = 4096;
  auto sample = sim::SimulatedBus::samplePrinter();
  // In virtual time a write to a full printer runs out its bound at once. Real time makes it
  // block, so that another thread can make room meanwhile.
  sample->setRealTime(true);
  std::shared_ptr<platform::Bus> contract = contractOf(*sample);
  platform::Bus &bus = *contract;
  const sim::DeviceId device = bus.devices().front();
  sim::Packet chunk(kChunk, 'x');
  const auto write = [&](std::uint32_t boundMs) {
    std::uint32_t size = kChunk;
    return bus.transfer(device, 0x01, chunk.data(), &size, boundMs, 0);
  };
  for (bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous read" : "synchronous read");
    while (write(1) == kIOReturnSuccess) {}  // full: the first refused write waits 1 ms
    // std::launch::async forces a thread of its own; a deferred call would not start before get().
    // If the thread starts late and finds the echo already read, its write goes through just the
    // same, so the result does not depend on timing.
    std::future<IOReturn> waiting = std::async(std::launch::async, [&] { return write(600000); });
    // Room for one more write: as many packets of echo as it holds, and the one beyond the bound.
    for (std::uint32_t packet = 0; packet <= kChunk / 64; ++packet) {
      sim::Packet buffer(64);
      if (asynchronous) {
        // Starts as an error, so that a callback that did not run is noticed. Echo is already
        // waiting, and the check expects the read to have finished by the time submit() returns.
        std::atomic<IOReturn> read{kIOReturnError};
        ASSERT_EQ(bus.submit(device, 0x82, buffer.data(), 64, [&](IOReturn done, std::uint32_t) { read = done; }),
                  kIOReturnSuccess);
        EXPECT_EQ(read.load(), kIOReturnSuccess);
      } else {
        std::uint32_t room = 64;
        ASSERT_EQ(bus.transfer(device, 0x82, buffer.data(), &room, 100, 0), kIOReturnSuccess);
      }
    }
    // Waits for the writer to end before the next round fills the printer again. A write that was
    // never let through would come back as a timeout after its 600000 ms.
    EXPECT_EQ(waiting.get(), kIOReturnSuccess);
  }
}

TEST(SamplePrinterTest, DocumentedJsonBehavesExactlyLikeTheBuiltInOne) {
  // The JSON is found by this heading, so renaming it in the document means changing it here too.
  const std::string json = jsonBlockAfter("## The sample printer");
  ASSERT_FALSE(json.empty());
  std::string error;
  auto fromDocs = sim::SimulatedBus::fromJsonText(json, &error);
  ASSERT_NE(fromDocs, nullptr) << error;
  auto builtIn = sim::SimulatedBus::samplePrinter();

  Observed documented = observe(*fromDocs);
  Observed expected = observe(*builtIn);
  EXPECT_TRUE(sameInfo(documented.info, expected.info));
  EXPECT_EQ(documented.descriptors, expected.descriptors);
  EXPECT_EQ(documented.answers, expected.answers);
  // One entry for each of the five texts observe() sends. Checking the contents as well keeps two
  // equally empty observations from passing as equal.
  ASSERT_EQ(expected.answers.size(), 5u);
  EXPECT_EQ(expected.answers[0].size(), 1u);  // the observation saw the device ID, so it compares something
  // The port status is the last request whose answer goes into `descriptors`, so it is at the
  // back, followed by its success byte.
  EXPECT_EQ(expected.descriptors.back(), (sim::Packet{0x18, 1})) << "and the port status";
}

TEST(SamplePrinterTest, AnswersThePrinterClassRequests) {
  auto sample = sim::SimulatedBus::samplePrinter();
  std::shared_ptr<platform::Bus> contract = contractOf(*sample);
  platform::Bus &bus = *contract;
  const sim::DeviceId device = bus.devices().front();
  sim::Packet answer(1024);
  std::uint32_t done = 0;
  ASSERT_EQ(bus.controlRequest(device, {0xA1, 0, 0, 0x0000, 1024}, answer.data(), 1000, &done), kIOReturnSuccess);
  answer.resize(done);
  const std::string id = "MFG:Ostrel;MDL:Desk Printer;CMD:PCL;CLS:PRINTER;DES:Ostrel Desk Printer;SN:OST0001;";
  ASSERT_EQ(answer.size(), id.size() + 2);
  // The length is big-endian and counts its own two bytes: the ID has 83 characters, so the answer
  // is 85 bytes long and starts with 0x00 0x55.
  EXPECT_EQ(answer[0] << 8 | answer[1], static_cast<int>(id.size() + 2));
  EXPECT_EQ(std::string(answer.begin() + 2, answer.end()), id);
  // Interface 1 is vendor-specific: no printer-class request reaches a printer there.
  EXPECT_EQ(bus.controlRequest(device, {0xA1, 0, 0, 0x0100, 1024}, answer.data(), 1000, &done), kIOUSBPipeStalled);
  // Port status names its interface in the low byte of the index, where the device ID request uses
  // the high byte: 1 here and 0x0100 there both mean interface 1.
  EXPECT_EQ(bus.controlRequest(device, {0xA1, 1, 0, 1, 1}, answer.data(), 1000, &done), kIOUSBPipeStalled);
}

}  // namespace
}  // namespace ostrel::test
