// Every name of the registry list, the session list and the type catalogue, found in any
// case through one hash table made at build time: a lookup allocates nothing and walks
// no list.
#pragma once

#include <cstddef>

#include "drawing/OdTypes.h"
#include "sysvars/Catalogue.h"

namespace sysvars {

struct CatalogueName {
  const OdChar* name = nullptr;   // as its list spells it
  Store store = Store::kDrawing;  // kDrawing: a row of the type catalogue
  std::size_t index = 0;          // the row in its list
};

// No folded name stands in the lists more often than this.
constexpr std::size_t kMostRowsPerName = 8;

struct CatalogueMatches {
  CatalogueName rows[kMostRowsPerName];
  std::size_t count = 0;
  const CatalogueName* begin() const { return rows; }
  const CatalogueName* end() const { return rows + count; }
};

// The rows whose name equals the given one as OdString::iCompare compares them: the
// registry list's first, then the session list's, then the type catalogue's, each in
// list order.
CatalogueMatches findCatalogueName(const OdChar* name);

}  // namespace sysvars
