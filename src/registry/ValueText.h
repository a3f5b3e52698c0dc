// The text forms of values as people type them (numbers, angles in degrees, points x,y[,z],
// colour words and names, on/off, an enumeration's or a bit set's words): one parser for
// the command-line program and for policy files in text. Built into the same static
// library as the registry file reader; the wording of a refusal is the caller's.
#pragma once

#include <string>

#include "drawing/DbDatabase.h"
#include "drawing/ResBuf.h"
#include "sysvars/Catalogue.h"
#include "sysvars/Meanings.h"

namespace sysvars {

// Why a text is no value of the variable.
struct ValueTextProblem {
  enum Kind {
    kNone,
    kNotA,        // not the form of `code`
    kNotWhole,    // no whole number (nor on/off, nor the variable's words)
    kNotSwitch,   // a whole number other than 0 and 1 for a boolean
    kOutOfRange,  // `value` outside the variable's range
    kDoesNotFit,  // `value` outside lowest..highest, the limits of `code`, the getter's
    kNotFinite,   // a number that is not finite
    kNotUtf8,     // text that is not UTF-8
    kNoDrawing,   // an object id, and no drawing to look it up in
    kNoRecord,    // no layer or block of that name
    kNoTextForm,  // values of `code` are not given as text
  };
  Kind kind = kNone;
  int code = 0;
  long long value = 0;
  long long lowest = 0, highest = 0;
  bool onOff = false;  // kNotWhole: the variable is a switch
};

// Parses text into a value the variable's setter takes. produced is the code its getter
// hands out (drawing variables have no description of it); meaning is the variable's
// (null for none); degrees: angles are given in degrees ("45r" is radians either way);
// object ids are looked up by name in db. Null with problem set when the text is none.
OdResBufPtr parseValueText(const VariableDescription& variable, const VariableMeaning* meaning,
                           int produced, const std::string& text, bool degrees, OdDbDatabase* db,
                           ValueTextProblem& problem);

// Whether a value is stored in radians, as its meaning says.
bool inRadians(const VariableMeaning* meaning);
bool isWholeCode(int code);
bool isRealCode(int code);
// A whole number ("12", "-0x1F", "1e3") and a finite or infinite decimal number.
bool parseWholeText(const std::string& text, long long& value);
bool parseRealText(const std::string& text, double& value);
// Whole values of every whole code.
long long wholeOf(const OdResBuf& value);
void setWhole(OdResBuf& value, long long whole);
// The name of a drawing's layer, block or layout record; empty for any other object.
OdString recordName(const OdDbObjectPtr& object);

// Colour words and the names of the first seven colours of the index.
struct ColourWord {
  const char* text;
  OdCmEntityColor::ColorMethod method;
};
extern const ColourWord kColourWords[4];
extern const char* const kColourNames[7];

}  // namespace sysvars
