// The device list: its filter, narrowing to product IDs, selecting by index, the serial-number
// search, and giving back each element's reference exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "DeviceTestSupport.h"

namespace ostrel::test {
namespace {

using Identity = std::pair<UInt16, UInt16>;  // vendor, product

// Reads the list's two fields without moving its cursor.
struct ListPeek : OstrelUsbDeviceList {
  // Naming the member through ListPeek satisfies the rule for protected access, and the resulting
  // pointer has the base's type, so it applies to a plain list that was never a ListPeek. A list
  // without an array gives an empty vector. The pointers are copied without taking a reference, so
  // they do not keep an element alive once the list has released it.
  static std::vector<IOUSBDeviceInterface **> elements(OstrelUsbDeviceList *list) {
    CFMutableArrayRef array = list->*(&ListPeek::mDevices);
    std::vector<IOUSBDeviceInterface **> all;
    for (CFIndex k = 0; array != nullptr && k < CFArrayGetCount(array); ++k) {
      all.push_back(static_cast<IOUSBDeviceInterface **>(const_cast<void *>(CFArrayGetValueAtIndex(array, k))));
    }
    return all;
  }
  // This is the configuration object embedded in the list, returned by reference. It is the same
  // object that the list hands out for an index, so a test can look at it without selecting
  // anything and thereby moving it.
  static OstrelUsbConfiguration &cursor(OstrelUsbDeviceList *list) { return list->*(&ListPeek::mConfiguration); }
  static IOUSBDeviceInterface **current(OstrelUsbDeviceList *list) { return currentDevice(cursor(list)); }
};

// The baseline is taken after the simulator is set up and before a device is attached or a list is
// made. A test must therefore release its list before expectNothingLeft, and tests that still hold
// a CF string or array of their own reset it first.
class DeviceListTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    start = platform::liveObjects();
  }
  void expectNothingLeft() const { expectSameLiveObjects(start); }
  // The identities of the list's elements, read through the cursor at each index.
  static std::vector<Identity> identities(UsbDeviceListHandle list) {
    std::vector<Identity> found;
    UInt16 count = 0;
    UsbDeviceListGetNumberOfDevicesFound(list, &count);
    // The index is signed, as the selecting call takes it. This suits the short lists used here: a
    // count of 32768 would become -32768 in the cast and the loop would read nothing. Afterwards
    // the cursor stands at the last element, so checks of the cursor's position have to come
    // before a call to this helper.
    for (SInt16 index = 0; index < static_cast<SInt16>(count); ++index) {
      UsbConfigurationHandle cursor = nullptr;
      UsbDeviceListGetUsbDeviceConfiguration(list, &cursor, index);
      UInt16 vendor = 0;
      UInt16 product = 0;
      UsbConfigurationGetVendorId(cursor, &vendor);
      UsbConfigurationGetProductId(cursor, &product);
      found.emplace_back(vendor, product);
    }
    return found;
  }
  platform::LiveObjects start;
};

// ---- the filter ----

struct FilterCase {
  const char *name;
  // What this value is compared with depends on the other two arguments. With a product ID it is a
  // vendor ID whatever the flag says; without one it is a device class if the flag is set, and
  // otherwise a vendor ID, where 0 lets every device through.
  UInt16 firstValue;
  UInt16 productId;
  UInt8 classFlag;
  std::vector<Identity> listed;
  // The three read counts cover the construction of the list only, over the four devices that the
  // test attaches. They pin down which identities the filter asks for, and so the order of its
  // comparisons.
  std::size_t productReads;
  std::size_t vendorReads;
  std::size_t classReads;
};

class FilterTest : public DeviceListTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterTest, ListsTheDevicesThatPass) {
  const FilterCase &row = GetParam();
  // Registry order is the order of attachment here.
  bus->attach(deviceWith(kVendor, 0x0101, locationFor(0), "A", {7}, 0x00));
  bus->attach(deviceWith(kVendor, 0x0102, locationFor(1), "B", {255}, 0xFF));
  bus->attach(deviceWith(0x1111, 0x0101, locationFor(2), "C", {7}, 0x00));
  bus->attach(deviceWith(0x0000, 0x0303, locationFor(3), "D", {7}, 0x07));

  // The log is cleared just before construction and the counts are checked before identities()
  // runs, because that helper reads vendors and products itself and would add to them.
  platform::clearCallLog();
  UsbDeviceListHandle list = CreateUsbDeviceList(row.firstValue, row.productId, row.classFlag);
  // For VendorAndProduct the product of all four devices is read. Only A and C carry 0x0101, so
  // two vendor reads follow, and of those two only A has the wanted vendor: 4, 2 and 0 reads and
  // one element listed.
  EXPECT_EQ(count("GetDeviceProduct"), row.productReads);
  EXPECT_EQ(count("GetDeviceVendor"), row.vendorReads);
  EXPECT_EQ(count("GetDeviceClass"), row.classReads);
  // Construction ends with the cursor past the last device.
  EXPECT_EQ(ListPeek::current(list), nullptr);

  // The preset differs from every expected count, so the check below shows that the call wrote the
  // output and did not merely return the number.
  UInt16 found = 0xAAAA;
  EXPECT_EQ(UsbDeviceListGetNumberOfDevicesFound(list, &found), row.listed.size());
  EXPECT_EQ(found, row.listed.size());
  EXPECT_EQ(identities(list), row.listed);
  ReleaseDeviceList(list);
  expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FilterTest,
    ::testing::Values(
        FilterCase{
            "Everything", 0, 0, 0, {{kVendor, 0x0101}, {kVendor, 0x0102}, {0x1111, 0x0101}, {0, 0x0303}}, 0, 0, 0},
        FilterCase{"Vendor", kVendor, 0, 0, {{kVendor, 0x0101}, {kVendor, 0x0102}}, 0, 4, 0},
        // The vendor is read only for devices whose product matched.
        FilterCase{"VendorAndProduct", kVendor, 0x0101, 0, {{kVendor, 0x0101}}, 4, 2, 0},
        FilterCase{"ProductIgnoresTheFlag", kVendor, 0x0101, 1, {{kVendor, 0x0101}}, 4, 2, 0},
        FilterCase{"VendorZeroIsNoWildcard", 0, 0x0101, 0, {}, 4, 2, 0},
        FilterCase{"VendorZeroIsAValue", 0, 0x0303, 0, {{0, 0x0303}}, 4, 1, 0},
        FilterCase{"DeviceClass", 0xFF, 0, 1, {{kVendor, 0x0102}}, 0, 0, 4},
        FilterCase{"DeviceClassZeroIsPerInterface", 0, 0, 1, {{kVendor, 0x0101}, {0x1111, 0x0101}}, 0, 0, 4},
        // Widened, not cut: 0x1FF is not class 0xFF.
        FilterCase{"ClassAbove255MatchesNothing", 0x1FF, 0, 1, {}, 0, 0, 4},
        FilterCase{"NoSuchVendor", 0x2222, 0, 0, {}, 0, 4, 0}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(DeviceListTest, EmptyBusGivesAnEmptyList) {
  UsbDeviceListHandle list = CreateUsbDeviceList(0, 0, 0);
  UInt16 found = 7;
  EXPECT_EQ(UsbDeviceListGetNumberOfDevicesFound(list, &found), 0);
  EXPECT_EQ(found, 0);
  ReleaseDeviceList(list);
  // A null handle is accepted and changes nothing, which the comparison after it confirms.
  ReleaseDeviceList(nullptr);
  expectNothingLeft();
}

// ---- narrowing ----

class RetainTest : public DeviceListTest {
 protected:
  // The list holds four elements with products 0x0101 to 0x0104 in that order. The client count is
  // taken once the list exists, so a test can subtract the elements it expects to be removed from
  // it.
  void SetUp() override {
    DeviceListTest::SetUp();
    for (unsigned n = 0; n < 4; ++n) {
      bus->attach(deviceWith(kVendor, static_cast<UInt16>(0x0101 + n), locationFor(n), "S"));
    }
    list = CreateUsbDeviceList(kVendor, 0, 0);
    clientsWithList = platform::liveObjects().userClients;
  }
  // The list goes first, since its elements would otherwise count as left behind. Every test of
  // this fixture thus also checks that a narrowed list releases just what it still holds.
  void TearDown() override {
    ReleaseDeviceList(list);
    expectNothingLeft();
    DeviceListTest::TearDown();
  }
  UsbDeviceListHandle list = nullptr;
  std::size_t clientsWithList = 0;
};

// The order of the IDs in the array does not matter, only whether a product is among them. Keeping
// {0x0103, 0x0101} leaves 0x0101 before 0x0103, as the list had them.
struct RetainCase {
  const char *name;
  std::vector<SInt32> keep;
  std::vector<UInt16> products;  // what stays, in order
  bool cursorAtFirst;
};

class RetainRowTest : public RetainTest, public ::testing::WithParamInterface<RetainCase> {};

TEST_P(RetainRowTest, KeepsListedProductsInOrder) {
  const RetainCase &row = GetParam();
  // The elements are noted before narrowing because the removed ones can no longer be found in the
  // list afterwards. Their number gives the expected drop in clients, and the first of them is
  // what the cursor is compared with.
  const std::vector<IOUSBDeviceInterface **> before = ListPeek::elements(list);
  auto keep = productIdArray(row.keep);
  UsbDeviceListRetainInList(list, keep.get());

  const std::vector<IOUSBDeviceInterface **> after = ListPeek::elements(list);
  ASSERT_EQ(after.size(), row.products.size());
  // Removed elements were given back; the ones kept still carry exactly the list's reference.
  EXPECT_EQ(platform::liveObjects().userClients, clientsWithList - (before.size() - after.size()));
  for (IOUSBDeviceInterface **element : after) EXPECT_EQ(platform::referenceCount(element), 1u);

  // The cursor stands at the first element if that one stayed, and nowhere otherwise; its
  // product ID is that element's.
  if (row.cursorAtFirst) {
    // The walk runs from the last index down to the first, so the first element is the last one
    // the cursor is moved to. It remains there if it is kept; if it is removed, the cursor must
    // let go of it, as its client has been given back.
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(ListPeek::current(list), before.front());
    EXPECT_EQ(ListPeek::cursor(list).GetDeviceProduct(), row.products.front());
  } else {
    EXPECT_EQ(ListPeek::current(list), nullptr);
  }

  // This moves the cursor through the list, which is why the checks of its position come first.
  std::vector<UInt16> products;
  for (auto &identity : identities(list)) products.push_back(identity.second);
  EXPECT_EQ(products, row.products);

  // The same array again removes nothing.
  platform::clearCallLog();
  UsbDeviceListRetainInList(list, keep.get());
  // Comparing pointers rather than products shows that the same clients are still there, not new
  // ones for the same devices.
  EXPECT_EQ(ListPeek::elements(list), after);
  EXPECT_EQ(count("Release"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RetainRowTest,
    ::testing::Values(RetainCase{"EmptyArrayRemovesAll", {}, {}, false},
                      RetainCase{"TwoKeptFirstStays", {0x0103, 0x0101}, {0x0101, 0x0103}, true},
                      RetainCase{"TwoKeptFirstGoes", {0x0104, 0x0102}, {0x0102, 0x0104}, false},
                      RetainCase{"AllKept", {0x0104, 0x0103, 0x0102, 0x0101}, {0x0101, 0x0102, 0x0103, 0x0104}, true},
                      RetainCase{"UnknownProduct", {0x0999}, {}, false}),
    [](const auto &row) { return std::string(row.param.name); });

// The first call empties the list with an empty array. The second then has no element to examine,
// so it must return without a platform call even though its array names a product that was once
// listed.
TEST_F(RetainTest, RetainOnAnEmptyListReadsNothing) {
  auto none = productIdArray({});
  UsbDeviceListRetainInList(list, none.get());
  ASSERT_EQ(ListPeek::current(list), nullptr);
  platform::clearCallLog();
  auto some = productIdArray({0x0101});
  UsbDeviceListRetainInList(list, some.get());
  EXPECT_TRUE(names().empty());
}

// The numbers are kept as 64-bit values so that one row can serve both number types. The test
// narrows them itself for the 32-bit pass.
struct NumberCase {
  const char *name;
  UInt16 productId;
  std::vector<SInt64> numbers;
  bool removed;
};

class WillRemoveTest : public DeviceListTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(WillRemoveTest, ComparesSixteenBitsOfProductValues) {
  const NumberCase &row = GetParam();
  // No device is attached, so the list is empty and the answer comes from the two arguments alone.
  OstrelUsbDeviceList list(0, 0, false);
  // In the 32-bit pass the value of FarBeyond loses its high part and becomes 0x11170, which is
  // 70000. That is still outside the accepted range, so the row expects the same answer in both
  // passes.
  for (CFNumberType type : {kCFNumberSInt32Type, kCFNumberSInt64Type}) {
    SCOPED_TRACE(type);
    std::vector<SInt64> values = row.numbers;
    auto numbers = type == kCFNumberSInt64Type ? numberArray(type, values)
                                               : numberArray(type, std::vector<SInt32>(values.begin(), values.end()));
    EXPECT_EQ(list.WillRemoveFromList(row.productId, numbers.get()), row.removed);
  }
  // A 16-bit number can only hold the upper half of the product IDs as negative values: 0xFFFF is
  // stored as -1 and 0x8001 as -32767. The array holds the product itself, so the answer is "keep"
  // for every row, including those whose own numbers remove it.
  auto shorts = numberArray(kCFNumberSInt16Type, std::vector<SInt16>{static_cast<SInt16>(row.productId)});
  EXPECT_FALSE(list.WillRemoveFromList(row.productId, shorts.get()));
}

// A number stands for a product ID if it lies between -32768 and 65535; a negative one is read as
// the same 16 bits unsigned, so -1 matches 0xFFFF. Cutting to 16 bits without the range check
// would turn 65536 into 0, -32769 into 0x7FFF and 0x11170 into 0x1170, and each of these rows
// would wrongly keep its product.
INSTANTIATE_TEST_SUITE_P(Rows, WillRemoveTest,
                         ::testing::Values(NumberCase{"EmptyArray", 0x0101, {}, true},
                                           NumberCase{"Present", 0x0101, {0x0202, 0x0101}, false},
                                           NumberCase{"Absent", 0x0101, {0x0202, 0x0303}, true},
                                           NumberCase{"MinusOneIsAllOnes", 0xFFFF, {-1}, false},
                                           NumberCase{"UnsignedAllOnes", 0xFFFF, {65535}, false},
                                           NumberCase{"AboveSignedRange", 0x8001, {0x8001}, false},
                                           NumberCase{"LowestSigned", 0x8000, {-32768}, false},
                                           // Outside both ranges: no product ID, not its low 16 bits.
                                           NumberCase{"BeyondSixteenBits", 0x1170, {0x11170}, true},
                                           NumberCase{"JustBeyond", 0x0000, {65536}, true},
                                           NumberCase{"BelowSignedRange", 0x7FFF, {-32769}, true},
                                           NumberCase{"FarBeyond", 0x1170, {(SInt64{1} << 40) + 0x11170}, true}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- selecting ----

TEST_F(DeviceListTest, EveryIndexGivesTheSameCursor) {
  bus->attach(deviceWith(kVendor, 0x0101, locationFor(0), "A"));
  bus->attach(deviceWith(kVendor, 0x0102, locationFor(1), "B"));
  UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
  const std::vector<IOUSBDeviceInterface **> elements = ListPeek::elements(list);

  struct Row {
    SInt16 index;
    IOUSBDeviceInterface **device;
  };
  UsbConfigurationHandle first = nullptr;
  UsbDeviceListGetUsbDeviceConfiguration(list, &first, 0);
  // The rows return to valid indexes after invalid ones, so a cursor left without a device must be
  // usable again. The two extremes of the signed 16-bit index are included next to the nearest
  // misses, 2 and -1.
  for (Row row : {Row{0, elements[0]}, Row{1, elements[1]}, Row{2, nullptr}, Row{-1, nullptr}, Row{1, elements[1]},
                  Row{32767, nullptr}, Row{-32768, nullptr}, Row{0, elements[0]}}) {
    SCOPED_TRACE(row.index);
    platform::clearCallLog();
    UsbConfigurationHandle cursor = nullptr;
    EXPECT_EQ(UsbDeviceListGetUsbDeviceConfiguration(list, &cursor, row.index), first);
    EXPECT_EQ(cursor, first);
    // Selecting only points the cursor at the element. The reference stays the list's, which the
    // counts after the loop confirm: they are still 1 after all these selections.
    EXPECT_TRUE(names().empty());  // nothing read, no reference taken
    EXPECT_EQ(currentDevice(cursor), row.device);
    UInt16 product = 0;
    if (row.device != nullptr) {
      // The product read here is this device's own, not a value left from the element selected
      // before, since rows with different products follow one another.
      EXPECT_EQ(UsbConfigurationGetProductId(cursor, &product), row.index == 0 ? 0x0101 : 0x0102);
    } else {
      // Outside the list: no device, so the getters and Open make no platform call.
      EXPECT_EQ(UsbConfigurationOpen(cursor), kIOReturnNoDevice);
      // The preset would survive a getter that wrote nothing. Without a current device the class
      // is reported as 0, which is also a valid class, so a caller cannot tell the two apart by
      // this value alone.
      UInt8 deviceClass = 0xAA;
      EXPECT_EQ(UsbConfigurationGetDeviceClass(cursor, &deviceClass), 0);
      UsbInterfaceHandle interface = nullptr;
      EXPECT_EQ(UsbConfigurationFindDeviceInterface(cursor, &interface), nullptr);
      EXPECT_TRUE(names().empty());
    }
  }
  for (IOUSBDeviceInterface **element : elements) EXPECT_EQ(platform::referenceCount(element), 1u);
  ReleaseDeviceList(list);
  expectNothingLeft();
}

// ---- the serial-number search ----

struct SerialCase {
  const char *name;
  const char *serial;
  UInt8 interfaceClass;
  bool found;
  // If the serial number was found, this is the first device that has it, even when that device
  // lacks the wanted interface. If not, it is the last element, where the search ended.
  UInt16 cursorProduct;  // the device the cursor stands at afterwards
};

class SerialSearchTest : public DeviceListTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialSearchTest, TriesOnlyTheFirstDeviceWithTheWholeSerialNumber) {
  const SerialCase &row = GetParam();
  // The first two devices share a serial number, but only the second has a class 255 interface.
  // The last one's serial number extends "OST0002" by one character, which separates a comparison
  // of the whole string from one of a prefix.
  bus->attach(deviceWith(kVendor, 0x0101, locationFor(0), "OST0001", {7}));
  bus->attach(deviceWith(kVendor, 0x0102, locationFor(1), "OST0001", {7, 255}));
  bus->attach(deviceWith(kVendor, 0x0103, locationFor(2), "", {7}));
  bus->attach(deviceWith(kVendor, 0x0104, locationFor(3), "OST0002X", {255}));
  UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
  auto serial = cfString(row.serial);

  // This is a non-null address that is never used as a handle. A failed search must overwrite it
  // with null, which the comparison with the result below would otherwise reveal.
  UsbInterfaceHandle interface = reinterpret_cast<UsbInterfaceHandle>(&list);
  UsbInterfaceHandle result =
      UsbDeviceListGetInterfaceHandleWithSerialNumber(list, &interface, serial.get(), row.interfaceClass);
  EXPECT_EQ(result, interface);
  EXPECT_EQ(result != nullptr, row.found);

  // The cursor stands at the device tried, or at the last one when none matched.
  OstrelUsbConfiguration &cursor = ListPeek::cursor(list);
  ASSERT_NE(currentDevice(cursor), nullptr);
  EXPECT_EQ(cursor.GetDeviceProduct(), row.cursorProduct);
  if (result != nullptr) {
    // The handle is the cursor's embedded interface object, at that device's interface.
    UInt16 product = 0;
    UInt8 interfaceClass = 0;
    EXPECT_EQ(UsbInterfaceGetProductId(result, &product), row.cursorProduct);
    EXPECT_EQ(UsbInterfaceGetDeviceClass(result, &interfaceClass), row.interfaceClass);
    // Searching again yields the same address because the handle is an object inside the cursor,
    // not a new one for each search. An earlier handle therefore changes along with the cursor and
    // does not outlive the list.
    EXPECT_EQ(UsbDeviceListGetInterfaceHandleWithSerialNumber(list, &interface, serial.get(), row.interfaceClass),
              result);
  }
  ReleaseDeviceList(list);
  serial.reset();
  expectNothingLeft();
}

// In FirstMatchLacksTheClass, 0x0101 has the serial number but only a class 7 interface. The
// search ends there with null and does not go on to 0x0102, which has both the number and class
// 255. In NoMatch all four are passed over and the cursor stays at 0x0104.
INSTANTIATE_TEST_SUITE_P(Rows, SerialSearchTest,
                         ::testing::Values(SerialCase{"Match", "OST0001", 7, true, 0x0101},
                                           SerialCase{"FirstMatchLacksTheClass", "OST0001", 255, false, 0x0101},
                                           SerialCase{"NoMatch", "NOPE", 7, false, 0x0104},
                                           SerialCase{"EmptyMatchesDeviceWithoutSerial", "", 7, true, 0x0103},
                                           SerialCase{"PrefixDoesNotMatch", "OST0002", 255, false, 0x0104},
                                           SerialCase{"LongerDoesNotMatch", "OST00011", 7, false, 0x0104},
                                           SerialCase{"LaterDevice", "OST0002X", 255, true, 0x0104}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- giving the references back ----

struct ReleaseCase {
  const char *name;
  SInt16 selected;  // -1: none
  bool opened;
  // Releasing the list closes the selected device whether or not it was opened, so
  // SelectedNotOpened also expects one close. With no element selected there is none.
  std::size_t closes;
};

class ReleaseTest : public DeviceListTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTest, EveryElementIsReleasedExactlyOnce) {
  const ReleaseCase &row = GetParam();
  for (unsigned n = 0; n < 3; ++n)
    bus->attach(deviceWith(kVendor, static_cast<UInt16>(0x0101 + n), locationFor(n), "S"));
  UsbDeviceListHandle list = CreateUsbDeviceList(0, 0, 0);
  const std::vector<IOUSBDeviceInterface **> elements = ListPeek::elements(list);
  ASSERT_EQ(elements.size(), 3u);
  for (IOUSBDeviceInterface **element : elements) EXPECT_EQ(platform::referenceCount(element), 1u);
  EXPECT_EQ(platform::liveObjects().userClients, start.userClients + 3);

  if (row.selected >= 0) {
    UsbConfigurationHandle cursor = nullptr;
    UsbDeviceListGetUsbDeviceConfiguration(list, &cursor, row.selected);
    if (row.opened) {
      ASSERT_EQ(UsbConfigurationOpen(cursor), kIOReturnSuccess);
    }
  }
  platform::clearCallLog();
  ReleaseDeviceList(list);
  // One release for each element, and none on behalf of the cursor: it borrows the selected
  // client, and a release of its own would make this four.
  EXPECT_EQ(count("Release"), 3u);
  EXPECT_EQ(count("USBDeviceClose"), row.closes);
  for (IOUSBDeviceInterface **element : elements) EXPECT_EQ(platform::referenceCount(element), 0u);
  expectNothingLeft();
  // The device that was open is free again.
  OstrelUsbConfiguration again(kVendor, 0x0102);
  // Index 1 is product 0x0102, so this opens the very device that the last row had opened through
  // the list. The object is made after the comparison of live objects because it holds a client
  // itself.
  EXPECT_EQ(again.Open(), kIOReturnSuccess);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReleaseTest,
                         ::testing::Values(ReleaseCase{"NothingSelected", -1, false, 0},
                                           ReleaseCase{"SelectedNotOpened", 1, false, 1},
                                           ReleaseCase{"SelectedAndOpened", 1, true, 1}),
                         [](const auto &row) { return std::string(row.param.name); });

// Moving the cursor away does not close the element it leaves. The list's reference keeps that
// client alive and its device open, so another client is refused until the list releases the
// element.
TEST_F(DeviceListTest, AnElementOpenedAndLeftStaysOpenUntilTheListGoes) {
  for (unsigned n = 0; n < 2; ++n)
    bus->attach(deviceWith(kVendor, static_cast<UInt16>(0x0101 + n), locationFor(n), "S"));
  UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
  UsbConfigurationHandle cursor = list->GetUsbDeviceConfiguration(0);
  ASSERT_EQ(UsbConfigurationOpen(cursor), kIOReturnSuccess);
  list->GetUsbDeviceConfiguration(1);
  OstrelUsbConfiguration other(kVendor, 0x0101);
  EXPECT_EQ(other.Open(), kIOReturnExclusiveAccess);
  ReleaseDeviceList(list);
  EXPECT_EQ(other.Open(), kIOReturnSuccess);
}

// A refused reset makes the cursor give up the selected device. The reference was the list's, so
// the list still gives it back, once, and the element stays usable until then.
TEST_F(DeviceListTest, RefusedResetOnTheCursorDoesNotReleaseTheListsReference) {
  std::vector<sim::DeviceId> ids;
  for (unsigned n = 0; n < 2; ++n)
    ids.push_back(bus->attach(deviceWith(kVendor, static_cast<UInt16>(0x0101 + n), locationFor(n), "S")));
  UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
  const std::vector<IOUSBDeviceInterface **> elements = ListPeek::elements(list);
  OstrelUsbConfiguration *cursor = list->GetUsbDeviceConfiguration(0);
  ASSERT_EQ(cursor->Open(), kIOReturnSuccess);
  // With vendor requests failing, the reset inside DownloadToDevice is refused and the cursor
  // drops its device. It should close it, as it was open, but must not release it: a release here
  // and another by the list would be one too many.
  bus->failVendorRequests(ids[0], kIOReturnNotResponding);
  platform::clearCallLog();
  CaptureStderr();
  EXPECT_EQ(cursor->DownloadToDevice(), kIOReturnNotResponding);
  EXPECT_EQ(GetCapturedStderr(), "WriteToDevice reset returned err 0xe00002ed\n");
  EXPECT_EQ(currentDevice(cursor), nullptr);
  EXPECT_EQ(count("USBDeviceClose"), 1u);
  EXPECT_EQ(count("Release"), 0u);
  EXPECT_EQ(platform::referenceCount(elements[0]), 1u);

  // Still the list's element: it can be selected, read and opened again (it was closed).
  EXPECT_EQ(list->GetUsbDeviceConfiguration(0)->GetDeviceProduct(), 0x0101);
  // The pointer obtained at the start still serves, since selecting an index returns the same
  // cursor. The reset after this succeeds although nothing lifted the refusal, so the failure has
  // to be set up anew for the second round below.
  EXPECT_EQ(cursor->Open(), kIOReturnSuccess);
  EXPECT_EQ(cursor->DownloadToDevice(), kIOReturnSuccess);

  // Given up again, then the list goes: each element released once.
  bus->failVendorRequests(ids[0], kIOReturnNotResponding);
  CaptureStderr();
  cursor->DownloadToDevice();
  GetCapturedStderr();
  platform::clearCallLog();
  ReleaseDeviceList(list);
  EXPECT_EQ(count("Release"), 2u);
  // The device was already closed when the cursor gave it up, before the log was cleared, and no
  // element is selected now. The list therefore has only its two references to release.
  EXPECT_EQ(count("USBDeviceClose"), 0u);
  for (IOUSBDeviceInterface **element : elements) EXPECT_EQ(platform::referenceCount(element), 0u);
  expectNothingLeft();
}

TEST_F(DeviceListTest, StepsOfTheCursorDoNotReleaseTheListsElement) {
  for (unsigned n = 0; n < 2; ++n)
    bus->attach(deviceWith(kVendor, static_cast<UInt16>(0x0101 + n), locationFor(n), "S"));
  UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
  const std::vector<IOUSBDeviceInterface **> elements = ListPeek::elements(list);
  OstrelUsbConfiguration *cursor = list->GetUsbDeviceConfiguration(1);
  // A search of its own on the cursor lets go of the borrowed element and holds its own device.
  ASSERT_NE(cursor->FindDevice(kVendor, 0x0101), nullptr);
  // The cursor is at the same physical device as the first element, but through a client created
  // by its own search. That client is the cursor's to release, while both elements remain the
  // list's; mixing them up would release one twice or lose one.
  EXPECT_NE(currentDevice(cursor), elements[0]);
  EXPECT_EQ(platform::referenceCount(elements[1]), 1u);
  ReleaseDeviceList(list);
  expectNothingLeft();
}

// ---- identities that cannot be read ----

// A read that fails leaves the cursor's field as the device before left it. The device whose
// read failed, here always of another maker or product, must not join on that stale value.
struct UnreadCase {
  const char *name;
  UInt16 firstValue;
  UInt16 productId;
  UInt8 classFlag;
  sim::Device second;  // after a first device that passes
  const char *failing;
  // Each row reads the failing operation once for each device, so the second read belongs to the
  // second device. In VendorAfterProduct this holds because both devices carry the wanted product
  // and so both get as far as the vendor.
  unsigned failingRead;  // which read of that operation fails: the second device's
};

class UnreadIdentityTest : public DeviceListTest, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(UnreadIdentityTest, DeviceWhoseIdentityReadFailsDoesNotJoin) {
  const UnreadCase &row = GetParam();
  bus->attach(deviceWith(kVendor, kProduct, locationFor(0), "A", {7}, 0x00));
  bus->attach(row.second);
  platform::injectFault(row.failing, kIOReturnNotResponding, platform::FaultSchedule::nth(row.failingRead));
  UsbDeviceListHandle list = CreateUsbDeviceList(row.firstValue, row.productId, row.classFlag);
  // The fault is lifted before identities() runs, since that helper reads vendor and product again
  // and has to get the real values.
  platform::clearFaults();

  EXPECT_EQ(identities(list), (std::vector<Identity>{{kVendor, kProduct}}));
  ReleaseDeviceList(list);
  expectNothingLeft();
}

// Each second device differs from the first in just the value whose read fails. In the Product row
// it has the wanted vendor and product 0x0202; with the first device's product still in the field,
// both comparisons would succeed and it would be listed.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnreadIdentityTest,
    ::testing::Values(UnreadCase{"Vendor", kVendor, 0, 0, deviceWith(0x1111, kProduct, locationFor(1), "B"),
                                 "GetDeviceVendor", 2},
                      UnreadCase{"VendorAfterProduct", kVendor, kProduct, 0,
                                 deviceWith(0x1111, kProduct, locationFor(1), "B"), "GetDeviceVendor", 2},
                      UnreadCase{"Product", kVendor, kProduct, 0, deviceWith(kVendor, 0x0202, locationFor(1), "B"),
                                 "GetDeviceProduct", 2},
                      UnreadCase{"DeviceClass", 0, 0, 1, deviceWith(kVendor, 0x0202, locationFor(1), "B", {7}, 0xFF),
                                 "GetDeviceClass", 2}),
    [](const auto &row) { return std::string(row.param.name); });

// Narrowing walks from the end: the middle element is read after the last one, and a failed
// read must not keep it on the last one's product ID.
TEST_F(RetainTest, ElementWhoseProductReadFailsIsNotRetained) {
  const std::vector<IOUSBDeviceInterface **> before = ListPeek::elements(list);
  ASSERT_EQ(before.size(), 4u);  // products 0x0101 to 0x0104
  auto keep = productIdArray({0x0104, 0x0101});
  // The reads go 0x0104, 0x0103, 0x0102, 0x0101, and the second one fails. The field then still
  // holds 0x0104, which is in the array, so trusting it would keep 0x0103. It must be removed
  // instead, as 0x0102 is for not being listed, which leaves the first and last elements.
  platform::injectFault("GetDeviceProduct", kIOReturnNotResponding, platform::FaultSchedule::nth(2));
  UsbDeviceListRetainInList(list, keep.get());
  platform::clearFaults();

  EXPECT_EQ(ListPeek::elements(list), (std::vector<IOUSBDeviceInterface **>{before[0], before[3]}));
  EXPECT_EQ(platform::liveObjects().userClients, clientsWithList - 2);
  // The cursor stands at the first element, which stayed, with its own product ID.
  EXPECT_EQ(ListPeek::current(list), before[0]);
  EXPECT_EQ(ListPeek::cursor(list).GetDeviceProduct(), 0x0101);
}

// ---- strings of the selected device ----

// The cursor holds the device descriptor of the device read before. When the selected device's
// own descriptor cannot be read, no string index of that other device is asked of it.
TEST_F(DeviceListTest, StringOfADeviceWhoseDescriptorReadFailsIsNotAskedByAnotherDevicesIndex) {
  bus->attach(deviceWith(kVendor, 0x0101, locationFor(0), "OST0001"));
  // Without a serial number, this device's own descriptor refers to no string for it. The text
  // stored at index 3 below can therefore only turn up if the first device's index is used on this
  // one. In that descriptor 8 is its length, two header bytes and three UTF-16 units, and the next
  // 3 is the string type.
  sim::Device unnamed = deviceWith(kVendor, 0x0102, locationFor(1), "");
  const sim::DeviceId second = bus->attach(unnamed);
  // The second device has no serial number, but a string where the first has its serial number.
  bus->setStringDescriptor(second, 3, {8, 3, 'N', 0, 'O', 0, 'T', 0});
  UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
  UsbConfigurationHandle cursor = nullptr;
  UsbDeviceListGetUsbDeviceConfiguration(list, &cursor, 0);
  auto first = mutableString();
  UsbConfigurationGetSerialNumber(cursor, first.get());
  ASSERT_EQ(units(first.get()), u"OST0001");

  struct Row {
    const char *name;
    std::function<void()> arrange;
  };
  // The two ways of not getting a whole descriptor are a request that fails and one that delivers
  // 8 bytes. A device descriptor has 18 bytes with the string indexes near its end, so the short
  // answer contains none of them.
  const std::vector<Row> rows = {
      {"failed", [] { platform::injectFault("DeviceRequest", kIOReturnNotResponding); }},
      {"short", [&] { bus->limitControlTransfers(second, 8); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Each row begins by reading the first device again, so that the cursor once more holds a
    // descriptor with a serial-number index. Without this the second row would start from whatever
    // the first one left.
    UsbDeviceListGetUsbDeviceConfiguration(list, &cursor, 0);
    auto again = mutableString();
    UsbConfigurationGetSerialNumber(cursor, again.get());
    ASSERT_EQ(units(again.get()), u"OST0001");
    UsbDeviceListGetUsbDeviceConfiguration(list, &cursor, 1);
    // The disturbance is set only after the second device is selected, so that it hits that
    // device's descriptor read and not the preparation above.
    row.arrange();
    platform::clearCallLog();
    auto text = mutableString();
    UsbConfigurationGetSerialNumber(cursor, text.get());
    platform::clearFaults();
    bus->limitControlTransfers(second, 0);

    EXPECT_EQ(units(text.get()), u"");
    ASSERT_EQ(count("DeviceRequest"), 1u) << "only the device descriptor is asked for";
    // The descriptor type is in the high byte of the request value and the index in the low one:
    // 0x0100 is the device descriptor. Asking for string 3 would show as 0x0303.
    EXPECT_EQ(calls("DeviceRequest")[0].args[2], 0x0100);
  }
  ReleaseDeviceList(list);
  first.reset();
  expectNothingLeft();
}

// ---- the cursor's own device ----

// A search of its own on the cursor leaves it holding a client of its own. Whichever operation of
// the list moves the cursor to an element next gives that client back instead of losing it.
TEST_F(DeviceListTest, MovingTheCursorReleasesTheClientOfItsOwnSearch) {
  struct Row {
    const char *name;
    std::function<void(UsbDeviceListHandle)> move;
  };
  // Each operation moves the cursor in its own way, so each has to give back the client it finds
  // there. The retain row lists both products so that no element goes, and the serial number
  // matches no device, so that search passes over the whole list.
  const std::vector<Row> rows = {
      {"select", [](UsbDeviceListHandle list) { list->GetUsbDeviceConfiguration(0); }},
      {"retain",
       [](UsbDeviceListHandle list) {
         auto keep = productIdArray({0x0101, 0x0102});
         list->RetainInList(keep.get());
       }},
      {"serial search",
       [](UsbDeviceListHandle list) {
         auto serial = cfString("NONE");
         list->GetUsbInterfaceHandleWithSerialNumber(serial.get(), 7);
       }},
  };
  for (unsigned n = 0; n < 2; ++n)
    bus->attach(deviceWith(kVendor, static_cast<UInt16>(0x0101 + n), locationFor(n), "S"));
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
    const std::vector<IOUSBDeviceInterface **> elements = ListPeek::elements(list);
    const std::size_t clientsWithList = platform::liveObjects().userClients;
    OstrelUsbConfiguration *cursor = list->GetUsbDeviceConfiguration(1);
    ASSERT_NE(cursor->FindDevice(kVendor, 0x0101), nullptr);
    IOUSBDeviceInterface **own = currentDevice(cursor);
    // This is the cursor's own client on top of those of the elements. It is opened next so that
    // its release has a visible effect: if it were lost, its device would stay open and refuse the
    // open further down.
    ASSERT_EQ(platform::liveObjects().userClients, clientsWithList + 1);
    ASSERT_EQ(cursor->Open(), kIOReturnSuccess);

    row.move(list);
    EXPECT_NE(currentDevice(cursor), own);
    EXPECT_EQ(platform::liveObjects().userClients, clientsWithList);
    for (IOUSBDeviceInterface **element : elements) EXPECT_EQ(platform::referenceCount(element), 1u);
    {
      // The released client closed the device it had opened.
      OstrelUsbConfiguration other(kVendor, 0x0101);
      EXPECT_EQ(other.Open(), kIOReturnSuccess);
    }
    ReleaseDeviceList(list);
    expectNothingLeft();
  }
}

// ---- failures anywhere ----

// One scenario through every part of the list, with the n-th call of one platform operation
// failing, for every n that the scenario reaches: whatever fails, nothing is left behind and
// nothing is released twice.
TEST_F(DeviceListTest, FailureOfAnyPlatformCallLeavesNothingBehind) {
  // Results are ignored on purpose, because with a fault set any step may come back empty and the
  // rest must still run. In the undisturbed run narrowing leaves 0x0101 and 0x0103, and the serial
  // number is found on 0x0103, whose class 255 interface is then opened and closed.
  auto scenario = [](sim::SimulatedBus &onBus) {
    UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
    auto keep = productIdArray({0x0101, 0x0103});
    UsbDeviceListRetainInList(list, keep.get());
    auto serial = cfString("OST0003");
    UsbInterfaceHandle interface = nullptr;
    if (UsbDeviceListGetInterfaceHandleWithSerialNumber(list, &interface, serial.get(), 255) != nullptr) {
      UsbInterfaceOpen(interface);
      UsbInterfaceClose(interface);
    }
    UsbConfigurationHandle cursor = nullptr;
    UsbDeviceListGetUsbDeviceConfiguration(list, &cursor, 0);
    UsbConfigurationOpen(cursor);
    CaptureStderr();
    CaptureStdout();
    cursor->DownloadToDevice();
    GetCapturedStdout();
    GetCapturedStderr();
    UsbDeviceListGetUsbDeviceConfiguration(list, &cursor, 1);
    auto text = mutableString();
    UsbConfigurationGetProductString(cursor, text.get());
    ReleaseDeviceList(list);
    (void)onBus;
  };
  auto attachAll = [](sim::SimulatedBus &onBus) {
    for (unsigned n = 0; n < 4; ++n) {
      char serial[16];
      std::snprintf(serial, sizeof serial, "OST%04u", n);
      onBus.attach(deviceWith(kVendor, static_cast<UInt16>(0x0100 + n), locationFor(n), serial, {7, 255}));
    }
  };
  attachAll(*bus);
  scenario(*bus);
  std::map<std::string, std::size_t> reached;
  // The run without faults records how often each operation is called. Up to the failing call a
  // later run takes the same path, so these counts tell which values of n can be reached.
  for (const auto &call : platform::callLog()) ++reached[call.name];
  expectNothingLeft();

  for (const char *operation :
       {"IOServiceMatching", "IOServiceGetMatchingServices", "IOCreatePlugInInterfaceForService", "QueryInterface",
        "GetDeviceVendor", "GetDeviceProduct", "DeviceRequest", "CreateInterfaceIterator", "USBDeviceOpen",
        "USBInterfaceOpen", "CFArrayCreateMutable", "CFStringCreateMutable"}) {
    // An operation that does not appear in the log still gets one run with its fault set.
    const std::size_t calls = std::max<std::size_t>(reached[operation], 1);
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(operation) + " #" + std::to_string(n));
      // A new bus for each run keeps devices from carrying over state, such as a reset, from the
      // run before. The call counts recorded above then stay valid for it.
      bus = std::make_shared<sim::SimulatedBus>();
      sim::useSimulatedBus(bus);
      attachAll(*bus);
      platform::clearFaults();
      platform::injectFault(operation, kIOReturnNoResources, platform::FaultSchedule::nth(n));
      scenario(*bus);
      platform::clearFaults();
      expectNothingLeft();
    }
  }
}

// ---- what is ours to decide ----

TEST_F(DeviceListTest, ListWithoutArrayIsEmptyAndSafe) {
  bus->attach(testPrinter());
  // The fault is set before creation, so the list has no array from the start. Every operation is
  // then called once to show that it treats this as an empty list: count 0, no device selected,
  // nothing found and nothing printed.
  platform::injectFault("CFArrayCreateMutable", kIOReturnNoMemory);
  platform::clearCallLog();
  UsbDeviceListHandle list = CreateUsbDeviceList(0, 0, 0);
  EXPECT_EQ(count("QueryInterface"), 0u);  // no device examined
  UInt16 found = 9;
  EXPECT_EQ(UsbDeviceListGetNumberOfDevicesFound(list, &found), 0);
  UsbConfigurationHandle cursor = nullptr;
  UsbDeviceListGetUsbDeviceConfiguration(list, &cursor, 0);
  EXPECT_EQ(currentDevice(cursor), nullptr);
  auto keep = productIdArray({kProduct});
  UsbDeviceListRetainInList(list, keep.get());
  auto serial = cfString("OST0001");
  UsbInterfaceHandle interface = nullptr;
  EXPECT_EQ(UsbDeviceListGetInterfaceHandleWithSerialNumber(list, &interface, serial.get(), 7), nullptr);
  CaptureStderr();
  list->ShowDeviceList();
  EXPECT_EQ(GetCapturedStderr(), "");
  ReleaseDeviceList(list);
  keep.reset();
  serial.reset();
  expectNothingLeft();
}

// A signed 16-bit index reaches 32,768 devices: the list keeps that many and no more, so every
// element can be selected and the count fits its 16 bits.
TEST_F(DeviceListTest, ListStopsAtTheLargestCountAnIndexReaches) {
  constexpr unsigned kReachable = 32768;
  platform::setCallLogEnabled(false);  // tens of thousands of calls are of no interest here
  // Two devices more than an index can reach are attached, with product IDs equal to their
  // position. Index 32767 must therefore give product 32767, and the clients of the two surplus
  // devices must not remain.
  for (unsigned n = 0; n < kReachable + 2; ++n) {
    sim::Device device;
    device.vendorId = kVendor;
    device.productId = static_cast<UInt16>(n);
    device.locationId = locationFor(n);
    bus->attach(device);
  }
  UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
  UInt16 found = 0;
  EXPECT_EQ(UsbDeviceListGetNumberOfDevicesFound(list, &found), kReachable);
  // The cursor has to end without a device here too, although the list stopped because it was full
  // and not because the devices ran out.
  EXPECT_EQ(ListPeek::current(list), nullptr);
  EXPECT_EQ(platform::liveObjects().userClients, start.userClients + kReachable);
  EXPECT_EQ(list->GetUsbDeviceConfiguration(32767)->GetDeviceProduct(), 32767);
  EXPECT_EQ(list->GetUsbDeviceConfiguration(-32768)->GetDeviceProduct(), 32767);  // outside: the stored value
  EXPECT_EQ(ListPeek::current(list), nullptr);
  ReleaseDeviceList(list);
  expectNothingLeft();
}

TEST_F(DeviceListTest, SerialSearchWithoutScratchStringExaminesNothing) {
  bus->attach(testPrinter());
  UsbDeviceListHandle list = CreateUsbDeviceList(0, 0, 0);
  // An element is selected first so that a search which moved the cursor before noticing the
  // failure would be caught by the comparison at the end.
  list->GetUsbDeviceConfiguration(0);
  IOUSBDeviceInterface **selected = ListPeek::current(list);
  platform::injectFault("CFStringCreateMutable", kIOReturnNoMemory);
  auto serial = cfString("OST0001");
  platform::clearCallLog();
  EXPECT_EQ(list->GetUsbInterfaceHandleWithSerialNumber(serial.get(), 7), nullptr);
  EXPECT_EQ(count("DeviceRequest"), 0u);
  EXPECT_EQ(ListPeek::current(list), selected);
  ReleaseDeviceList(list);
  serial.reset();
  expectNothingLeft();
}

TEST_F(DeviceListTest, ShowDeviceListPrintsEachElement) {
  bus->attach(deviceWith(kVendor, 0x0101, locationFor(0), "A"));
  bus->attach(deviceWith(kVendor, 0x0102, locationFor(1), "B"));
  UsbDeviceListHandle list = CreateUsbDeviceList(kVendor, 0, 0);
  CaptureStderr();
  list->ShowDeviceList();
  const std::string shown = GetCapturedStderr();
  // Only the address of each element and one product ID are looked for, so the wording around them
  // may change. The address is formatted with %p here as well, to match the platform's own
  // notation.
  for (IOUSBDeviceInterface **element : ListPeek::elements(list)) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<void *>(element));
    EXPECT_NE(shown.find(address), std::string::npos) << shown;
  }
  EXPECT_NE(shown.find("product 0x0102"), std::string::npos) << shown;
  ReleaseDeviceList(list);
}

}  // namespace
}  // namespace ostrel::test
