#include "catalogue/NameIndex.h"

#include <array>
#include <cstdint>
#include <cwctype>

#include "session/Families.h"

namespace sysvars {

namespace {

constexpr const OdChar* kNames[] = {
#define REGVAR(Name) L## #Name,
#include "registry/registry_vars.def"
#undef REGVAR
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) SESSION_NAME_TEXT(NAME),
#include "session/session_vars.def"
#undef SESSION_VAR
#define SYSVAR_TYPE(Name, ResultType, Flags, Mark, Min, Max) L##Name,
#include "catalogue/type_dict.def"
#undef SYSVAR_TYPE
};

constexpr std::size_t kRegistryCount = [] {
  std::size_t n = 0;
#define REGVAR(Name) ++n;
#include "registry/registry_vars.def"
#undef REGVAR
  return n;
}();
constexpr std::size_t kSessionCount = [] {
  std::size_t n = 0;
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) ++n;
#include "session/session_vars.def"
#undef SESSION_VAR
  return n;
}();
constexpr std::size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

// The catalogue's names are ASCII; a lookup folds its name as iCompare does.
constexpr std::uint32_t foldAscii(OdChar c) {
  return c >= L'a' && c <= L'z' ? static_cast<std::uint32_t>(c - L'a' + L'A')
                                : static_cast<std::uint32_t>(c);
}

constexpr std::uint32_t hashStep(std::uint32_t h, std::uint32_t c) {
  return (h ^ c) * 16777619u;
}
constexpr std::uint32_t kHashStart = 2166136261u;

constexpr std::uint32_t foldedHash(const OdChar* name) {
  std::uint32_t h = kHashStart;
  for (; *name; ++name) h = hashStep(h, foldAscii(*name));
  return h;
}

constexpr bool sameFolded(const OdChar* a, const OdChar* b) {
  for (; *a && *b; ++a, ++b)
    if (foldAscii(*a) != foldAscii(*b)) return false;
  return *a == *b;
}

// At least two slots a name, a power of two: a probe seldom passes a stranger.
constexpr std::size_t kSlots = [] {
  std::size_t n = 1;
  while (n < 2 * kNameCount) n *= 2;
  return n;
}();

// Open addressing, linear probing, in list order: a name's rows follow one another in
// the order of their lists. Slot values are a row of kNames plus one; zero is empty.
struct Table {
  std::array<std::uint16_t, kSlots> slots{};
  std::size_t mostPerName = 0;
  bool ascii = true;
};

constexpr Table buildTable() {
  Table t;
  for (std::size_t i = 0; i < kNameCount; ++i) {
    for (const OdChar* c = kNames[i]; *c; ++c) t.ascii = t.ascii && *c > 0 && *c < 0x80;
    std::size_t slot = foldedHash(kNames[i]) & (kSlots - 1), same = 1;
    for (; t.slots[slot]; slot = (slot + 1) & (kSlots - 1))
      if (sameFolded(kNames[t.slots[slot] - 1], kNames[i])) ++same;
    t.slots[slot] = static_cast<std::uint16_t>(i + 1);
    if (same > t.mostPerName) t.mostPerName = same;
  }
  return t;
}

constexpr Table kTable = buildTable();
static_assert(kNameCount < 0xFFFF, "slot values are 16 bits");
static_assert(kTable.ascii, "catalogue names are ASCII");
static_assert(kTable.mostPerName <= kMostRowsPerName, "raise kMostRowsPerName");

CatalogueName row(std::size_t i) {
  if (i < kRegistryCount) return {kNames[i], Store::kRegistry, i};
  if (i < kRegistryCount + kSessionCount) return {kNames[i], Store::kSession, i - kRegistryCount};
  return {kNames[i], Store::kDrawing, i - kRegistryCount - kSessionCount};
}

}  // namespace

CatalogueMatches findCatalogueName(const OdChar* name) {
  CatalogueMatches out;
  // Folded as iCompare folds; no catalogue name is longer than this.
  OdChar folded[80];
  std::size_t length = 0;
  std::uint32_t h = kHashStart;
  for (const OdChar* c = name; *c; ++c) {
    if (length + 1 == sizeof(folded) / sizeof(folded[0])) return out;
    folded[length] = static_cast<OdChar>(std::towupper(static_cast<wint_t>(*c)));
    h = hashStep(h, static_cast<std::uint32_t>(folded[length++]));
  }
  folded[length] = 0;
  for (std::size_t slot = h & (kSlots - 1); kTable.slots[slot]; slot = (slot + 1) & (kSlots - 1)) {
    const std::size_t i = kTable.slots[slot] - 1u;
    // The table's names are ASCII, so the folded name compares as they fold.
    if (sameFolded(kNames[i], folded)) out.rows[out.count++] = row(i);
  }
  return out;
}

}  // namespace sysvars
