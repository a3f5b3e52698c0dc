// Values between people and the module: the text a person types and reads, the JSON a
// script reads, and the registry bytes a profile holds.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drawing/DbDatabase.h"
#include "drawing/ResBuf.h"
#include "sysvars/Catalogue.h"
#include "sysvars/Meanings.h"
#include "sysvars/Profile.h"

namespace tool {

// "16-bit integer", "3D point", ... for a result-type code.
std::string typeName(int code);
// What a person should type for a value of the code, e.g. "a 2D point x,y such as 800,600".
std::string expectedForm(int code);

// The text form of a value of the variable (null: a value of no known variable, shown as
// stored): numbers in their shortest exact form, points "x,y[,z]", colours "RGB:r,g,b", an
// index 1..255, "BYLAYER", "BYBLOCK", "NONE" or "FOREGROUND" (any other colour word as 0x
// hex), object ids by their record's name. Text is given as it is.
std::string formatValue(const OdResBuf& value, const sysvars::VariableDescription* variable);
// Angles as the CAD command line shows them: in degrees when on (the tool's text forms),
// in radians otherwise (JSON, --radians). Text entry follows; "45r" is always radians.
void useDegrees(bool on);
bool usingDegrees();
// Whether the variable's value is stored in radians, as its meaning says: only those are
// shown and taken in degrees.
bool inRadians(const sysvars::VariableDescription& variable);
std::string formatNumber(double value);
// A finite decimal number ("96", "1e3", "-0.5"), surrounding blanks allowed.
bool parseNumber(const std::string& text, double& value);
// Strings quoted, so that a listing keeps one value per line and shows empty text; any
// other value (a record's name, say) as shown() shows it.
std::string listingText(const OdResBuf& value, const sysvars::VariableDescription* variable);

// The meaning of the variable (null when the table has none).
const sysvars::VariableMeaning* meaningOf(const sysvars::VariableDescription& variable);
// The unit as shown beside a value in text: the stored unit, but "degrees" for radians
// shown in degrees; "" for none.
std::string shownUnit(const sysvars::VariableDescription& variable);
// The words of a whole-number value: an enumeration's word, or each set bit's word (other
// bits as numbers, "none" for 0); empty when the value has no listed meaning.
std::vector<std::string> valueWords(const sysvars::VariableDescription& variable, long long value);
// "4133: endpoint, center, intersection, extension", "1: scientific", "5 pixels": the value
// with its words or its unit.
std::string explainedValue(const OdResBuf& value, const sysvars::VariableDescription& variable);
// Every value word of the variable, in the table's order.
std::vector<std::string> allValueWords(const sysvars::VariableDescription& variable);

// The JSON form: a number; a string; [x, y] or [x, y, z]; a colour object
// {"method": "byColor", "r", "g", "b"} | {"method": "byACI", "index"} | {"method": m}.
nlohmann::ordered_json jsonValue(const OdResBuf* value);

// Parses text into a value the variable's setter takes. produced is the code its getter
// hands out now (drawing variables have no description of it); object ids are looked up
// by name in db. A whole number may also be given by its meaning: an enumeration's word,
// or a bit set's words joined by commas. Throws Failure naming the variable and the
// expected form (with the words it takes), or the range when a whole number does not even
// fit the code the setter takes.
OdResBufPtr parseValue(const sysvars::VariableDescription& variable, int produced,
                       const std::string& text, OdDbDatabase* db);
// "GRIPSIZE: 256 is out of range 1..255": the store's range in the form its setter
// checks it.
std::string outOfRange(const sysvars::VariableDescription& variable, const std::string& value);
std::string rangeText(const sysvars::VariableDescription& variable);

// Equal as the stores compare: whole numbers exactly, reals and points within 1e-10,
// text character by character, colours by their word.
bool sameValue(const OdResBuf& a, const OdResBuf& b);

// A registry value read as the variable it belongs to. problem tells why it cannot be
// (wrong registry type or size, text after its terminator, a number that is not
// finite); value then is null.
struct Decoded {
  OdResBufPtr value;
  std::string problem;
};
Decoded decodeRegistryValue(const sysvars::VariableDescription& variable,
                            const sysvars::RegistryValue& stored);
// "REG_DWORD", "REG_SZ", ... or "type 0x..".
std::string registryTypeName(unsigned type);

}  // namespace tool
