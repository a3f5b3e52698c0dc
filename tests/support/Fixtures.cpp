/*
 * Setup and teardown for the drawing-test fixture, lookups in the system registry's dictionaries,
 * and builders of result buffers that set their value through the setter the code selects.
 */
#include "support/Fixtures.h"

#include "host/HostControl.h"

void DrawingTest::SetUp() {
  OrkaHostControl::reset();
  OdAllocTesting::setCounting(true);
  OdAllocTesting::failAllocation(0);
  odrxInitialize();
}

// failAllocation(0) is repeated before odrxUninitialize, so teardown runs under the setting SetUp
// gave, whatever a test changed.
void DrawingTest::TearDown() {
  OdAllocTesting::failAllocation(0);
  odrxUninitialize();
}

OdRxDictionaryPtr DrawingTest::dictionary(const OdChar* key) {
  return odrxSysRegistry()->getAt(key);
}

OdRxObjectPtr DrawingTest::entry(const OdChar* dict, const OdChar* name) {
  OdRxDictionaryPtr d = dictionary(dict);
  return d.isNull() ? OdRxObjectPtr() : d->getAt(name);
}

OdResBufPtr makeInt(int code, int value) {
  OdResBufPtr rb = OdResBuf::newRb(code);
  switch (code) {
    case OdResBufCode::kDxfBool:
      rb->setBool(value != 0);
      break;
    case OdResBufCode::kDxfInt8:
      rb->setInt8(static_cast<OdInt8>(value));
      break;
    // The cast keeps the low 16 bits: 70000 becomes 4464.
    case OdResBufCode::kRtInt16:
      rb->setInt16(static_cast<OdInt16>(value));
      break;
    default:
      rb->setInt32(value);
      break;
  }
  return rb;
}

OdResBufPtr makeDouble(int code, double value) {
  OdResBufPtr rb = OdResBuf::newRb(code);
  rb->setDouble(value);
  return rb;
}
