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
