/*
 * Checks how bare pointers in containers are described: by their address, or by the text of a
 * describer function installed with setRawPointerDescriber. The describer is global, so the
 * fixture removes it after each test.
 */
#include <gmock/gmock.h>

#include <cstdio>

#include "CfTest.h"
#include "cf/RawPointerDescription.h"

namespace ostrel::test {
namespace {

class RawPointerDescriptionTest : public CfTest {
 protected:
  void TearDown() override {
    // A describer left in place would affect later tests, and the one below captures a local
    // variable that is gone by now.
    cf::setRawPointerDescriber(nullptr);
    CfTest::TearDown();
  }
};

std::string addressText(const void *pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "<%p>", pointer);
  return text;
}

TEST_F(RawPointerDescriptionTest, WithoutADescriberAPointerShowsAsItsAddress) {
  int value = 0;
  EXPECT_EQ(cf::describeRawPointer(&value), addressText(&value));
}

TEST_F(RawPointerDescriptionTest, TheDescriberNamesThePointersItKnowsInArrays) {
  int known = 0;
  int unknown = 0;
  cf::setRawPointerDescriber([&known](const void *pointer) {
    // An empty string means that the pointer is not known, and the description falls back to its
    // address.
    return pointer == &known ? std::string("<user client of Ostrel Desk Printer>") : std::string();
  });
  CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, nullptr);
  CFArrayAppendValue(array, &known);
  CFArrayAppendValue(array, &unknown);
  const std::string text = descriptionOf(array);
  EXPECT_THAT(text, ::testing::HasSubstr("\t0 : <user client of Ostrel Desk Printer>\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\t1 : " + addressText(&unknown) + "\n"));
  CFRelease(array);
}

}  // namespace
}  // namespace ostrel::test
