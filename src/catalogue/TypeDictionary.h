// The type and range dictionary "ORKA_SYSVARTYPESDICT".
#pragma once

#include <cstddef>

#include "drawing/OdTypes.h"

namespace sysvars {

struct TypeRow {
  const OdChar* name;
  OdInt32 resultType;
  OdUInt32 flags;
  bool mark;
  double minimum;
  double maximum;
};

// Every row in putting order (names put twice appear twice).
const TypeRow* typeCatalogue(std::size_t& count);

// Creates a new dictionary under "ORKA_SYSVARTYPESDICT", replacing any earlier one, and
// puts every record. An allocation failure leaves the records put so far in place.
void buildTypeDictionary();

}  // namespace sysvars
