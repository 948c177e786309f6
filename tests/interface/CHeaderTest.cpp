// The header is usable from C: a C11 translation unit drives an interface handle.
#include "InterfaceFixture.h"

// The C side does the asserting and returns 0 for success. Each test then checks what it cannot
// see: the packets that reached the simulated printer, and the user client count, which must be
// back at its starting value once the C code has released its handle.
extern "C" int ostrel_c_smoke(void);
extern "C" int ostrel_c_stream(void);

namespace ostrel::test {
namespace {

class CHeaderTest : public InterfaceTest {};

TEST_F(CHeaderTest, CCallerOpensWritesAndReleases) {
  attachPrinter();
  EXPECT_EQ(ostrel_c_smoke(), 0);
  EXPECT_EQ(bus->writes(printerId, kOut), std::vector<sim::Packet>{sim::Packet{0x1B}});
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients);
}

TEST_F(CHeaderTest, CCallerStreamsAJobAndReadsSeveralPacketsAtOnce) {
  attachPrinter();
  bus->queueIn(printerId, kIn, sim::Packet{'o', 'k', '!'});
  EXPECT_EQ(ostrel_c_stream(), 0);
  // Packets are joined before comparing, so only the bytes and their order count, not how the
  // writes were split.
  std::vector<UInt8> received;
  for (const sim::Packet &write : bus->writes(printerId, kOut))
    received.insert(received.end(), write.begin(), write.end());
  EXPECT_EQ(received, (std::vector<UInt8>{'a', 'A', 'b', 'B'}));
  EXPECT_EQ(platform::liveObjects().userClients, atStart.userClients);
}

}  // namespace
}  // namespace ostrel::test
