/*
 * Finds system-variable descriptions by name and reads, parses and writes their values through the
 * host's variable dictionary or the registry accessors. Lookups fill caches lazily: single names
 * are described one at a time until 64 are cached, and after that the whole catalogue is loaded
 * with an index by case-folded name. When a name has descriptions in several stores, resolve() and
 * resolveAll() pick the one in the asked-for store, else the one the host serves, else the first.
 * A write checks the type record's range for drawing variables, calls the setter, then reads the
 * value back and refuses if the value did not change to what was given. Failures carry name, value
 * and range details for scripts.
 */
#include "Variables.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <tuple>

#include "Failure.h"
#include "Text.h"
#include "Values.h"
#include "drawing/Drawing.h"
#include "sysvars/Profile.h"
#include "sysvars/RkSysvarInfo.h"

namespace tool {

namespace {

// Returns null both when the dictionary is absent and when getAt throws, so callers only test
// isNull().
OdSysVarInfoPtr record(const OdString& name) {
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
  if (dict.isNull()) return OdSysVarInfoPtr();
  try {
    return OdSysVarInfoPtr(dict->getAt(name));
  } catch (const OdError&) {
    return OdSysVarInfoPtr();
  }
}

OdSysVarGetter registryGetter(const OdString& name) {
  // Starts null, so a name with no registry accessor yields a null getter; only the getter is
  // asked for.
  OdSysVarGetter getter = nullptr;
  sysvars::registryAccessors(name, &getter, nullptr);
  return getter;
}

// Marked noreturn so callers can refuse inside a switch or after an if without a following return.
[[noreturn]] void refuse(const std::string& message) {
  throw Failure(kExitRefused, message);
}

#if defined(SYSVARS_NO_SUGGESTIONS)
// Off by default in this build; enableSuggestions() can still switch it at run time.
bool gSuggestions = false;
#else
bool gSuggestions = true;
#endif

}  // namespace

void enableSuggestions(bool on) {
  gSuggestions = on;
}

std::string storeName(Store store) {
  switch (store) {
    case Store::kRegistry:
      return "registry";
    case Store::kSession:
      return "session";
    // kDrawing and any other value both map to "drawing".
    default:
      return "drawing";
  }
}

std::optional<Store> storeFromName(const std::string& name) {
  // Matches case-insensitively, so "Registry" and "SESSION" are both accepted; unknown words give
  // nullopt.
  for (Store s : {Store::kRegistry, Store::kSession, Store::kDrawing})
    if (equalsIgnoreCase(name, storeName(s))) return s;
  return std::nullopt;
}

std::string scopeName(sysvars::Scope scope) {
  switch (scope) {
    case sysvars::Scope::kDocument:
      return "document";
    case sysvars::Scope::kProcess:
      return "process";
    default:
      // Any scope other than document or process has no name.
      return "";
  }
}

// Named bits come out in the table's order; each named bit is cleared from rest, and whatever bits
// remain are appended once as a single hex entry.
std::vector<std::string> flagList(OdUInt32 flags) {
  static const std::pair<OdUInt32, const char*> kNames[] = {
      {kSysvarFlag1, "kSysvarFlag1"},
      {kSysvarNotSaved, "kSysvarNotSaved"},
      {kSysvarInternal, "kSysvarInternal"},
      {kSysvarInRegistry, "kSysvarInRegistry"},
      {kSysvarReadOnly, "kSysvarReadOnly"}};
  std::vector<std::string> out;
  OdUInt32 rest = flags;
  for (const auto& [bit, text] : kNames) {
    if (!(flags & bit)) continue;
    out.push_back(text);
    rest &= ~bit;
  }
  if (rest) {
    // 24 bytes hold "0x" plus the eight hex digits of a 32-bit value and the NUL.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(rest));
    out.push_back(buf);
  }
  return out;
}

std::string flagNames(OdUInt32 flags) {
  std::string out;
  for (const std::string& name : flagList(flags)) out += (out.empty() ? "" : " | ") + name;
  // Empty output happens only for flags == 0, shown as "none".
  return out.empty() ? "none" : out;
}

namespace {
// The key under which names equal as OdString::iCompare compares them: character by
// character, each folded to upper case, up to the first NUL.
std::wstring foldedName(const OdChar* name) {
  // Constructing from the pointer stops at the first NUL; each character is then upper-cased by
  // towupper under the current C locale.
  std::wstring key(name);
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return key;
}
}  // namespace

Variables::Variables(Host& host) : m_host(host) {}

const std::vector<VariableDescription>& Variables::all() const {
  // The catalogue is described on first use and kept for the object's life.
  if (!m_all) m_all = sysvars::describeAllVariables();
  return *m_all;
}

const std::vector<std::string>& Variables::allNames() const {
  // Cached only once non-empty; an empty name list is recomputed on every call.
  if (m_names.empty()) m_names = names();
  return m_names;
}

std::vector<const VariableDescription*> Variables::find(const std::string& name) const {
  std::vector<const VariableDescription*> exact, folded;
  // Overlong names are rejected before any conversion or lookup.
  if (name.size() > kLongestName) return exact;
  const OdString wide = fromUtf8(name);
  // A command that asks for many names (an import) takes the whole catalogue once.
  constexpr std::size_t kNamesBeforeCatalogue = 64;
  // Until the full catalogue is loaded and while fewer than 64 names are cached, each name is
  // described alone and cached by its exact spelling, so "grid" and "GRID" are separate entries.
  // The 65th distinct name falls through and loads the catalogue.
  if (!m_all && m_described.size() < kNamesBeforeCatalogue) {
    auto it = m_described.find(wide.str());
    if (it == m_described.end())
      it = m_described.emplace(wide.str(), sysvars::describeVariable(wide)).first;
    for (const VariableDescription& d : it->second) exact.push_back(&d);
    return exact;
  }
  // The index is built once. Calling all() in the loop condition loads m_all, so the dereferences
  // below are valid.
  if (m_byFoldedName.empty())
    for (std::size_t i = 0; i < all().size(); ++i)
      m_byFoldedName[foldedName((*m_all)[i].name.c_str())].push_back(i);
  // A lookup, not a walk through the catalogue: an import asks for every name it holds.
  const auto same = m_byFoldedName.find(foldedName(wide.c_str()));
  if (same == m_byFoldedName.end()) return exact;
  for (const std::size_t i : same->second) {
    const VariableDescription& d = (*m_all)[i];
    (d.name == wide ? exact : folded).push_back(&d);
  }
  return exact.empty() ? folded : exact;
}

std::vector<std::string> Variables::closeMatches(const std::string& name) const {
  // No suggestions when they are switched off or when the name could not be a variable.
  if (!gSuggestions || name.size() > kLongestName) return {};
  return closeWords(name, allNames());
}

const VariableDescription& Variables::resolve(const std::string& name,
                                              std::optional<Store> store) const {
  std::vector<const VariableDescription*> matches = find(name);
  if (matches.empty()) {
    std::vector<std::string> near = closeMatches(name);
    // The error offers near names when there are any, else the general hint in m_namesHint; the
    // name is attached as a detail.
    Failure f(kExitRefused, shown(clip(name)) + ": no such variable" +
                                (near.empty() ? " (" + m_namesHint + ")"
                                              : "; did you mean " + joinAlternatives(near) + "?"));
    throw f.with("name", clip(name));
  }
  // With a store asked for, only a description in that store is accepted; otherwise the refusal
  // lists the stores the name does have.
  if (store) {
    for (const VariableDescription* d : matches)
      if (d->store == *store) return *d;
    std::vector<std::string> stores;
    for (const VariableDescription* d : matches) stores.push_back(storeName(d->store));
    refuse(toUtf8(matches.front()->name) + ": not a " + storeName(*store) + " variable (it is a " +
           joinAlternatives(stores) + " variable)");
  }
  // Without a store, a description the host actually serves is preferred over the catalogue's
  // first.
  for (const VariableDescription* d : matches)
    if (isServed(*d)) return *d;
  return *matches.front();
}

std::vector<std::string> Variables::names(std::optional<Store> store) const {
  // Sorted by the name in upper case, then as spelt: each key made once, not per comparison.
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& d : all()) {
    if (store && d.store != *store) continue;
    std::string spelt = toUtf8(d.name);
    std::string key = upper(spelt);
    keyed.emplace_back(std::move(key), std::move(spelt));
  }
  // Pairs sort by upper-case key, then by spelling. unique then drops a name that appears in
  // several stores, because both parts of the pair are equal.
  std::sort(keyed.begin(), keyed.end());
  keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

std::vector<const VariableDescription*> Variables::resolveAll(std::optional<Store> store) const {
  // In names()'s order; a name's descriptions stand together, in catalogue order.
  struct Keyed {
    std::string key, spelt;
    std::size_t index;
    bool operator<(const Keyed& o) const {
      // Including the index keeps same-spelt descriptions in catalogue order after sorting.
      return std::tie(key, spelt, index) < std::tie(o.key, o.spelt, o.index);
    }
  };
  std::vector<Keyed> keyed;
  for (std::size_t i = 0; i < all().size(); ++i) {
    const VariableDescription& d = (*m_all)[i];
    if (store && d.store != *store) continue;
    std::string spelt = toUtf8(d.name);
    std::string key = upper(spelt);
    keyed.push_back({std::move(key), std::move(spelt), i});
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<const VariableDescription*> out;
  for (std::size_t first = 0, next = 0; first < keyed.size(); first = next) {
    // Groups by exact spelling; each group yields one description.
    next = first + 1;
    while (next < keyed.size() && keyed[next].spelt == keyed[first].spelt) ++next;
    // As resolve() picks: the store's first, else the one served, else the first.
    const VariableDescription* pick = &(*m_all)[keyed[first].index];
    // With a store filter the group's first description is taken; otherwise the first served
    // description, if any, replaces it.
    if (!store && next - first > 1)
      for (std::size_t k = first; k < next; ++k)
        if (isServed((*m_all)[keyed[k].index])) {
          pick = &(*m_all)[keyed[k].index];
          break;
        }
    out.push_back(pick);
  }
  return out;
}

// Compares the dictionary record's getter with the registry accessor's getter. A registry variable
// is served when they are the same. A session variable is served when they differ or no registry
// getter exists. A drawing variable is served whenever a record exists, and a missing record means
// nothing is served.
bool Variables::isServed(const VariableDescription& variable) const {
  OdSysVarInfoPtr info = record(variable.name);
  if (info.isNull()) return false;
  const OdSysVarGetter registry = registryGetter(variable.name);
  switch (variable.store) {
    case Store::kRegistry:
      return info->m_getter == registry;
    case Store::kSession:
      return info->m_getter != registry || registry == nullptr;
    default:
      return true;
  }
}

TypeRecord Variables::typeRecord(const VariableDescription& variable) const {
  TypeRecord out;
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(ORKA_SYSVARTYPESDICT);
  if (dict.isNull()) return out;
  OdRxObjectPtr found = dict->getAt(variable.name);
  // A second try with the upper-cased name, for dictionaries keyed in upper case.
  if (found.isNull()) {
    OdString key = variable.name;
    found = dict->getAt(key.makeUpper());
  }
  // A missing entry or one of another class leaves present false and the other fields at their
  // defaults.
  if (found.isNull() || !found->isKindOf(RkSysvarInfo::desc())) return out;
  const auto* info = static_cast<const RkSysvarInfo*>(found.get());
  out.present = true;
  out.resultType = info->resultType;
  out.flags = info->flags;
  out.mark = info->mark;
  out.minimum = info->minimum;
  out.maximum = info->maximum;
  return out;
}

OdResBufPtr Variables::read(const VariableDescription& variable) const {
  const std::string name = toUtf8(variable.name);
  OdDbDatabase* db = m_host.drawing();
  if (variable.store == Store::kDrawing && !db)
    refuse(name + ": a drawing variable, and no drawing is open");
  OdResBufPtr value;
  try {
    // A registry variable the host does not serve is read through its registry getter directly,
    // bypassing the dictionary.
    if (variable.store == Store::kRegistry && !isServed(variable))
      value = registryGetter(variable.name)(db);
    else
      value = odDbGetSysVar(db, variable.name);
  } catch (const OdError& e) {
    if (variable.store == Store::kDrawing && e.code() == eKeyNotFound)
      refuse(name + ": a drawing variable this drawing library does not provide");
    if (variable.store == Store::kDrawing && e.code() == eNotApplicable)
      refuse(toUtf8(e.description()) + (db->dxfFile() ? "" : " (--drawing FILE opens one)"));
    refuse(name + ": " + toUtf8(e.description()));
  }
  // A document's session variables live in the drawing's own store: with none open, the
  // getter has nothing to hand out.
  if (value.isNull() && !db) throw NoValue(name + ": no value: no drawing is open");
  if (value.isNull()) refuse(name + ": has no value here");
  return value;
}

namespace {

// The details a script reads beside a refusal of a value.
void describeRefusal(Failure& f, const VariableDescription& variable, const std::string& value) {
  f.with("name", toUtf8(variable.name)).with("value", clip(value));
  if (variable.hasRange) f.with("range", rangeText(variable));
}

}  // namespace

OdResBufPtr Variables::parse(const VariableDescription& variable, const std::string& text) const {
  // Reading first learns the result code the getter hands out now, and a variable with no value is
  // refused before any parsing.
  const int produced = read(variable)->restype();
  try {
    return parseValue(variable, produced, text, m_host.drawing());
  } catch (Failure& f) {
    describeRefusal(f, variable, text);
    throw;
  }
}

OdResBufPtr Variables::parseDrawingValue(const VariableDescription& variable, int produced,
                                         const std::string& text) const {
  try {
    // No database is passed here, and the produced code comes from the caller rather than a live
    // read.
    OdResBufPtr value = parseValue(variable, produced, text, nullptr);
    checkTypeRange(variable, *value, shown(clip(text)));
    return value;
  } catch (Failure& f) {
    describeRefusal(f, variable, text);
    throw;
  }
}

void Variables::write(const VariableDescription& variable, const OdResBuf& value) const {
  try {
    writeChecked(variable, value);
  } catch (Failure& f) {
    // The detail shows the value as it would be listed, not the text first typed.
    describeRefusal(f, variable, formatValue(value, &variable));
    throw;
  }
}

// A drawing variable's range is its type record's: the drawing library checks only what
// the file can hold.
void Variables::checkTypeRange(const VariableDescription& variable, const OdResBuf& value,
                               const std::string& given) const {
  const TypeRecord t = typeRecord(variable);
  // A maximum of -1 with a non-negative minimum means only a lower bound. For example, minimum 1
  // and value 0 give "out of range 1..", while minimum 1, maximum 255 and value 256 give "1..255".
  const bool open = t.maximum == -1 && t.minimum >= 0;
  if (!t.present || (t.minimum == -1 && t.maximum == -1) || (t.maximum < t.minimum && !open))
    return;
  double n = 0;
  switch (value.restype()) {
    case OdResBufCode::kRtDouble:
    case OdResBufCode::kRtAngle:
      n = value.getDouble();
      break;
    case OdResBufCode::kRtInt16:
      n = value.getInt16();
      break;
    case OdResBufCode::kDxfInt8:
      n = value.getInt8();
      break;
    case OdResBufCode::kRtInt32:
      n = value.getInt32();
      break;
    // Non-numeric values such as text and points are not range-checked.
    default:
      return;
  }
  if (n >= t.minimum && (open || n <= t.maximum)) return;
  refuse(toUtf8(variable.name) + ": " + given + " is out of range " + formatNumber(t.minimum) +
         ".." + (open ? std::string() : formatNumber(t.maximum)));
}

void Variables::writeChecked(const VariableDescription& variable, const OdResBuf& value) const {
  const std::string name = toUtf8(variable.name);
  // Text is quoted so that empty or blank strings are visible in the message.
  const std::string given =
      variable.resultType == OdResBufCode::kRtString || value.restype() == OdResBufCode::kRtString
          ? quoted(clip(formatValue(value, &variable)))
          : shown(clip(formatValue(value, &variable)));
  // rfind with position 0 is a prefix test for the family "computed".
  if (toUtf8(variable.family).rfind("computed", 0) == 0)
    refuse(name + ": computed by the host; it cannot be set");
  if (variable.store == Store::kDrawing) checkTypeRange(variable, value, given);
  // The registry store keeps exactly what it takes, so any other value read back is a
  // refusal; not reading first keeps a slot the caller unloaded unloaded, and written.
  OdResBufPtr before = variable.store == Store::kRegistry ? OdResBufPtr() : read(variable);
  OdDbDatabase* db = m_host.drawing();
  try {
    // Chooses the setter the same way read() chooses the getter.
    if (variable.store == Store::kRegistry && !isServed(variable)) {
      OdSysVarSetter setter = nullptr;
      sysvars::registryAccessors(variable.name, nullptr, &setter);
      setter(db, &value);
    } else {
      odDbSetSysVar(db, variable.name, &value);
    }
  } catch (const OdError_InvalidSysvarValue& e) {
    // The library's bounds become a range message; integer and real bounds are formatted
    // differently.
    switch (e.boundsKind()) {
      case OdError_InvalidSysvarValue::Bounds::kInt:
        refuse(name + ": " + given + " is out of range " + std::to_string(e.limminInt()) + ".." +
               std::to_string(e.limmaxInt()));
      case OdError_InvalidSysvarValue::Bounds::kDouble:
        refuse(name + ": " + given + " is out of range " + formatNumber(e.limminDouble()) + ".." +
               formatNumber(e.limmaxDouble()));
      default:
        refuse(name + ": " + given + " was refused");
    }
  } catch (const OdError& e) {
    if (e.code() == eIsWriteProtected) refuse(toUtf8(e.description()));  // names the variable
    refuse(name + ": " + toUtf8(e.description()));
  }
  // For registry variables before is null, so only a read-back equal to the given value passes.
  OdResBufPtr after = read(variable);
  // A host may adjust what it stores (MODEMACRO); only a value that stayed is a refusal.
  if (sameValue(value, *after) || (before && !sameValue(*before, *after))) return;
  refuse(name + ": the change to " + given + " was refused; the value stays " +
         listingText(*after, &variable));
}

}  // namespace tool
