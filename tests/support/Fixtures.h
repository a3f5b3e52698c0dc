// Test fixtures: every test starts with a freshly initialised drawing library and a
// host with default settings, and leaves nothing behind.
#pragma once

#include <gtest/gtest.h>

#include "drawing/Drawing.h"

class DrawingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  static OdRxDictionaryPtr dictionary(const OdChar* key);
  static OdRxObjectPtr entry(const OdChar* dict, const OdChar* name);
};

// Makes an OdResBuf with a code and a value set through the accessor for that code.
OdResBufPtr makeInt(int code, int value);
OdResBufPtr makeDouble(int code, double value);

// Runs set and expects the refusal of a value out of range: OdError_InvalidSysvarValue
// with the variable's name and its inclusive bounds in integer (or real) form.
template <class Set>
void expectOutOfRange(Set set, const OdString& name, int min, int max) {
  try {
    set();
    ADD_FAILURE() << "accepted";
  } catch (const OdError_InvalidSysvarValue& e) {
    EXPECT_EQ(e.name(), name);
    EXPECT_EQ(e.boundsKind(), OdError_InvalidSysvarValue::Bounds::kInt);
    EXPECT_EQ(e.limminInt(), min);
    EXPECT_EQ(e.limmaxInt(), max);
  }
}

template <class Set>
void expectOutOfRange(Set set, const OdString& name, double min, double max) {
  try {
    set();
    ADD_FAILURE() << "accepted";
  } catch (const OdError_InvalidSysvarValue& e) {
    EXPECT_EQ(e.name(), name);
    EXPECT_EQ(e.boundsKind(), OdError_InvalidSysvarValue::Bounds::kDouble);
    EXPECT_EQ(e.limminDouble(), min);
    EXPECT_EQ(e.limmaxDouble(), max);
  }
}
