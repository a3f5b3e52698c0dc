// The variables as the tool finds, reads and sets them: every description the module
// gives, the type dictionary's record beside it, and the roads to a value. Every value
// is read and set through the variable's own getter and setter, as the drawing library
// reaches them by name, so every range and rule of its store applies.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Failure.h"
#include "Host.h"
#include "drawing/ResBuf.h"
#include "sysvars/Catalogue.h"

namespace tool {

using sysvars::Store;
using sysvars::VariableDescription;

std::string storeName(Store store);
std::optional<Store> storeFromName(const std::string& name);
// "document", "process" or "" for variables without a scope.
std::string scopeName(sysvars::Scope scope);

// The record of "ORKA_SYSVARTYPESDICT" for a variable.
struct TypeRecord {
  bool present = false;
  int resultType = 0;
  OdUInt32 flags = 0;
  bool mark = false;
  double minimum = 0, maximum = 0;
};
// "kSysvarInRegistry | kSysvarReadOnly", or "none"; the list form for JSON.
std::string flagNames(OdUInt32 flags);
std::vector<std::string> flagList(OdUInt32 flags);

// No variable's name is longer than this; a longer word is no name and gets no search.
constexpr std::size_t kLongestName = 64;

// The "did you mean" search over every name. A fuzzing build turns it off (define
// SYSVARS_NO_SUGGESTIONS, or call this) so that its inputs exercise the parsers instead.
void enableSuggestions(bool on);

// A read that found no value because no drawing is open: commands that list values say so
// for the variable and go on.
class NoValue : public Failure {
 public:
  explicit NoValue(const std::string& line) : Failure(kExitRefused, line) {}
  static constexpr const char* kReason = "no drawing is open";
};

class Variables {
 public:
  explicit Variables(Host& host);

  const std::vector<VariableDescription>& all() const;
  // Every store's description of the name, any case; the catalogue spells it.
  std::vector<const VariableDescription*> find(const std::string& name) const;
  // The description the drawing library serves the name from, or the given store's.
  // Throws Failure for a name no store knows (with close matches) or the store lacks.
  const VariableDescription& resolve(const std::string& name,
                                     std::optional<Store> store = std::nullopt) const;
  // resolve() of every name of names(store), in that order: one sort, no lookup per name.
  std::vector<const VariableDescription*> resolveAll(std::optional<Store> store) const;
  // Names close to a misspelt one, best first.
  std::vector<std::string> closeMatches(const std::string& name) const;
  // Where an unknown name with no close match points the user: "sysvars list", or the
  // shell's own "?".
  void setNamesHint(std::string hint) { m_namesHint = std::move(hint); }
  // Every distinct name, sorted; of one store only when given.
  std::vector<std::string> names(std::optional<Store> store = std::nullopt) const;
  const std::vector<std::string>& allNames() const;
  // Whether the drawing library reaches this description when asked for its name.
  bool isServed(const VariableDescription& variable) const;

  TypeRecord typeRecord(const VariableDescription& variable) const;

  // The value as the variable's getter hands it out. Throws Failure when there is none
  // (a drawing variable with no drawing open, or one the drawing library lacks).
  OdResBufPtr read(const VariableDescription& variable) const;
  // Sets through the variable's setter, then reads back: a refusal, whether raised or
  // silent (a reactor's veto, a host that declines), throws Failure and nothing changed.
  void write(const VariableDescription& variable, const OdResBuf& value) const;
  // Parses text for the variable and writes it.
  OdResBufPtr parse(const VariableDescription& variable, const std::string& text) const;

  // Parses text for a drawing variable as a DXF file hands it out (produced: the code its
  // getter gives) and checks the type record's range, with no drawing to read.
  OdResBufPtr parseDrawingValue(const VariableDescription& variable, int produced,
                                const std::string& text) const;

  Host& host() const { return m_host; }

 private:
  void writeChecked(const VariableDescription& variable, const OdResBuf& value) const;
  void checkTypeRange(const VariableDescription& variable, const OdResBuf& value,
                      const std::string& given) const;

  Host& m_host;
  // Each table is made when a command first needs it: a get of one name describes that
  // name alone, and only a command that walks the catalogue pays for all of it.
  mutable std::optional<std::vector<VariableDescription>> m_all;
  mutable std::vector<std::string> m_names;  // every distinct name, sorted
  std::string m_namesHint = "\"sysvars list\" shows every name";
  // Indexes into m_all by name folded as OdString::iCompare folds it, in catalogue order.
  mutable std::unordered_map<std::wstring, std::vector<std::size_t>> m_byFoldedName;
  // What find() looked up before the whole catalogue was described, by the name as given.
  mutable std::unordered_map<std::wstring, std::vector<VariableDescription>> m_described;
};

}  // namespace tool
