/*
 * Turns the text a person types for a variable into a result buffer of a code its setter takes,
 * and reports through ValueTextProblem why text is refused. parseValueText picks the form from the
 * code the getter produces. The forms are whole numbers (with on/off words and the meaning's
 * enumeration or bit words), reals and angles, strings, 2D and 3D points, colours, and record
 * names found by walking the database's handles.
 */
#include "registry/ValueText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "drawing/OdCharConv.h"
#include "registry/RegFileReader.h"

namespace sysvars {

using namespace OdResBufCode;

// Colour words are shown in lower case, as every other value word is; any case is read.
const ColourWord kColourWords[4] = {{"bylayer", OdCmEntityColor::kByLayer},
                                    {"byblock", OdCmEntityColor::kByBlock},
                                    {"none", OdCmEntityColor::kNone},
                                    {"foreground", OdCmEntityColor::kForeground}};
// Position plus one is the colour index parseColour sets, so "red" is 1 and "white" is 7.
const char* const kColourNames[7] = {"red", "yellow", "green", "cyan", "blue", "magenta", "white"};

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string trim(const std::string& text) {
  const std::size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

std::string upper(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string lowerWord(const std::string& text) {
  std::string out = trim(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result always has at least one part, each trimmed: "" gives one empty part, and "1,,2" gives
// three with an empty middle one.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(trim(text.substr(start, at - start)));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

struct WholeLimits {
  long long lowest, highest;
};
// Any other code, kRtInt32 included, gets the 32-bit limits.
WholeLimits limitsOf(int code) {
  switch (code) {
    case kRtInt16:
      return {-32768, 32767};
    case kDxfInt8:
      return {-128, 127};
    case kDxfBool:
      return {0, 1};
    default:
      return {std::numeric_limits<OdInt32>::min(), std::numeric_limits<OdInt32>::max()};
  }
}

// Names are compared without regard to case, and objects that are no layer, block or layout give
// an empty name. The walk starts at handle 1 and ends at the first handle with no object.
OdDbObjectId findRecord(OdDbDatabase* db, const std::string& name) {
  const std::string wanted = upper(name);
  for (OdUInt64 handle = 1;; ++handle) {
    OdDbObjectPtr object = db->objectAt(handle);
    if (object.isNull()) return OdDbObjectId();
    if (upper(odToUtf8(recordName(object).str())) == wanted) return object->objectId();
  }
}

// The forms are tried in order: colour words, the seven names, hex as a packed colour value, a
// decimal index, then three components with an optional "RGB:" prefix. For example,
// "rgb:255,128,0" is upper-cased, loses its prefix and splits into 255, 128 and 0.
bool parseColour(const std::string& raw, OdCmColor& out) {
  const std::string text = upper(trim(raw));
  for (const auto& w : kColourWords) {
    if (text == upper(w.text)) {
      // The colour method goes into the top byte of the packed value, with the other bytes zero.
      out.setColor(static_cast<OdUInt32>(w.method) << 24);
      return true;
    }
  }
  for (OdInt16 index = 1; index <= 7; ++index) {
    if (text == upper(kColourNames[index - 1])) {
      out.setColorIndex(index);
      return true;
    }
  }
  long long whole = 0;
  if (text.rfind("0X", 0) == 0) {
    // Hex is the whole packed value rather than an index, so it must fit in 32 bits.
    if (!parseWholeText(text, whole) || whole < 0 || whole > 0xFFFFFFFFLL) return false;
    out.setColor(static_cast<OdUInt32>(whole));
    return true;
  }
  if (parseWholeText(text, whole)) {
    // In the colour index, 0 stands for byblock and 256 for bylayer.
    if (whole == 0 || whole == 256) {
      out.setColor(
          static_cast<OdUInt32>(whole == 0 ? OdCmEntityColor::kByBlock : OdCmEntityColor::kByLayer)
          << 24);
      return true;
    }
    // A whole number outside 0..256 is refused here and is not tried as components.
    if (whole < 1 || whole > 255) return false;
    out.setColorIndex(static_cast<OdInt16>(whole));
    return true;
  }
  std::string rgb = text.rfind("RGB:", 0) == 0 ? text.substr(4) : text;
  std::vector<std::string> parts = split(rgb, ',');
  if (parts.size() != 3) return false;
  long long c[3];
  for (int i = 0; i < 3; ++i)
    if (!parseWholeText(parts[static_cast<std::size_t>(i)], c[i]) || c[i] < 0 || c[i] > 255)
      return false;
  out.setRGB(static_cast<OdUInt8>(c[0]), static_cast<OdUInt8>(c[1]), static_cast<OdUInt8>(c[2]));
  return true;
}

// A value given by its meaning: an enumeration's word, or a bit set's words (and numbers)
// joined by commas; "none" for no bit.
bool parseWords(const VariableMeaning* m, const std::string& text, long long& value) {
  if (!m) return false;
  for (std::size_t i = 0; i < m->valueCount; ++i) {
    // Table words are compared with the trimmed, lower-cased text, so only lower-case table words
    // can match.
    if (lowerWord(text) == m->values[i].word) {
      value = m->values[i].value;
      return true;
    }
  }
  if (m->bitCount == 0) return false;
  if (lowerWord(text) == "none") {
    value = 0;
    return true;
  }
  long long bits = 0;
  // Each comma part is a bit word or a non-negative number, ORed together: a word worth 2 with "4"
  // gives 6, and "2,2" gives 2.
  for (const std::string& part : split(text, ',')) {
    long long number = 0;
    const MeaningWord* found = nullptr;
    for (std::size_t i = 0; i < m->bitCount && !found; ++i)
      if (lowerWord(part) == m->bits[i].word) found = &m->bits[i];
    if (found)
      bits |= found->value;
    else if (parseWholeText(part, number) && number >= 0)
      bits |= number;
    else
      return false;
  }
  value = bits;
  return true;
}

// Returns a null buffer, so a caller can fill the problem and return in one statement.
OdResBufPtr refused(ValueTextProblem& problem, ValueTextProblem::Kind kind, int code = 0,
                    long long value = 0) {
  problem.kind = kind;
  problem.code = code;
  problem.value = value;
  return OdResBufPtr();
}

}  // namespace

bool isWholeCode(int code) {
  return code == kRtInt16 || code == kRtInt32 || code == kDxfInt8 || code == kDxfBool;
}

bool isRealCode(int code) {
  return code == kRtDouble || code == kRtAngle || code == kRtOrient;
}

bool inRadians(const VariableMeaning* meaning) {
  return meaning && std::strcmp(meaning->unit, "radians") == 0;
}

// Takes an optional sign, then 0x for hex, so "-0x10" gives -16. Text that is no plain whole
// number is read as a decimal real that must be exactly whole: "1e3" gives 1000 and "12.5" fails.
bool parseWholeText(const std::string& raw, long long& out) {
  std::string text = trim(raw);
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  // The size test needs at least one digit after the prefix, so "0x" alone stays decimal and then
  // fails.
  if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  unsigned long long magnitude = 0;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data() + i, end, magnitude, base);
  if (result.ec != std::errc() || result.ptr != end) {
    // A decimal number that is exactly whole ("1e3", "12.0") is that whole number.
    double real = 0;
    const auto decimal = std::from_chars(text.data() + i, end, real);
    if (base != 10 || decimal.ec != std::errc() || decimal.ptr != end || !std::isfinite(real) ||
        real != std::floor(real) || real > 9.2e18)
      return false;
    magnitude = static_cast<unsigned long long>(real);
  }
  if (magnitude > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
    return false;
  out = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return true;
}

bool parseRealText(const std::string& raw, double& out) {
  std::string text = trim(raw);
  // from_chars takes a leading minus but no plus, so the plus is removed. It also reads "inf" and
  // "nan", which the callers here refuse with isfinite.
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, out);
  return result.ec == std::errc() && result.ptr == end;
}

// The casts narrow without a check; parseValueText picks the code by its limits first.
void setWhole(OdResBuf& rb, long long v) {
  switch (rb.restype()) {
    case kRtInt16:
      rb.setInt16(static_cast<OdInt16>(v));
      break;
    case kDxfInt8:
      rb.setInt8(static_cast<OdInt8>(v));
      break;
    case kDxfBool:
      rb.setBool(v != 0);
      break;
    default:
      rb.setInt32(static_cast<OdInt32>(v));
      break;
  }
}

long long wholeOf(const OdResBuf& rb) {
  switch (rb.restype()) {
    case kRtInt16:
      return rb.getInt16();
    case kDxfInt8:
      return rb.getInt8();
    case kDxfBool:
      return rb.getBool() ? 1 : 0;
    default:
      return rb.getInt32();
  }
}

OdString recordName(const OdDbObjectPtr& object) {
  if (object.isNull()) return OdString();
  if (object->isKindOf(OdDbLayerTableRecord::desc()))
    return static_cast<OdDbLayerTableRecord*>(object.get())->m_name;
  if (object->isKindOf(OdDbBlockTableRecord::desc()))
    return static_cast<OdDbBlockTableRecord*>(object.get())->getName();
  if (object->isKindOf(OdDbLayout::desc())) return static_cast<OdDbLayout*>(object.get())->m_name;
  return OdString();
}

OdResBufPtr parseValueText(const VariableDescription& variable, const VariableMeaning* meaning,
                           int produced, const std::string& text, bool degrees, OdDbDatabase* db,
                           ValueTextProblem& problem) {
  problem = ValueTextProblem();
  // A variable without a list of accepted codes takes only the code its getter produces.
  std::vector<int> accepts = variable.accepts;
  if (accepts.empty()) accepts.push_back(produced);

  if (isWholeCode(produced)) {
    long long value = 0;
    // A switch: the range is 0..1, or the setter takes the boolean code and no range says
    // otherwise (GRIPSIZE's setter takes it too, but "on" is no size).
    const bool takesBool = produced == kDxfBool ||
                           std::find(accepts.begin(), accepts.end(), kDxfBool) != accepts.end();
    // A switch takes on/off words when its range is 0..1, or when it has a boolean setter and no
    // range. A boolean setter with any other range takes only numbers and its meaning's words.
    problem.onOff = (variable.hasRange && variable.minimum == 0 && variable.maximum == 1) ||
                    (takesBool && !variable.hasRange);
    const std::string word = upper(trim(text));
    if (problem.onOff && (word == "ON" || word == "TRUE" || word == "YES")) {
      value = 1;
    } else if (problem.onOff && (word == "OFF" || word == "FALSE" || word == "NO")) {
      value = 0;
    } else if (!parseWholeText(text, value) && !parseWords(meaning, text, value)) {
      return refused(problem, ValueTextProblem::kNotWhole, produced);
    } else if (produced == kDxfBool && (value < 0 || value > 1)) {
      return refused(problem, ValueTextProblem::kNotSwitch, produced);
    }
    // The code the getter produces, else a wider one the setter takes.
    int code = 0;
    // The produced code is preferred, and kRtInt32 is used only when the setter accepts it. For
    // example, 40000 with produced kRtInt16 is returned as kRtInt32 when that is accepted;
    // otherwise code stays 0.
    for (int candidate : {produced, static_cast<int>(kRtInt32)}) {
      const WholeLimits limits = limitsOf(candidate);
      if (std::find(accepts.begin(), accepts.end(), candidate) != accepts.end() &&
          value >= limits.lowest && value <= limits.highest) {
        code = candidate;
        break;
      }
    }
    // When no code fits, the range decides the refusal: a value outside it gives kOutOfRange, else
    // kDoesNotFit with the produced code's limits, such as -32768..32767 for kRtInt16. A value
    // that fits a code is returned without this range test.
    if (code == 0) {
      if (variable.hasRange && (value < variable.minimum || value > variable.maximum))
        return refused(problem, ValueTextProblem::kOutOfRange, produced, value);
      const WholeLimits limits = limitsOf(produced);
      problem.lowest = limits.lowest;
      problem.highest = limits.highest;
      return refused(problem, ValueTextProblem::kDoesNotFit, produced, value);
    }
    OdResBufPtr rb = OdResBuf::newRb(code);
    setWhole(*rb, value);
    return rb;
  }

  OdResBufPtr rb = OdResBuf::newRb(produced);
  if (isRealCode(produced)) {
    double value = 0;
    // Radians variables are read in degrees when degrees is set, and a trailing r or R keeps
    // radians: "90" gives about 1.5708 and "1.5r" gives 1.5. Without degrees the number is taken
    // as it is.
    if (inRadians(meaning)) {
      // Degrees at the command line; a trailing r gives radians.
      std::string number = trim(text);
      const bool radians = !number.empty() && (number.back() == 'r' || number.back() == 'R');
      if (radians) number.pop_back();
      if (!parseRealText(number, value)) return refused(problem, ValueTextProblem::kNotA, kRtAngle);
      if (!std::isfinite(value)) return refused(problem, ValueTextProblem::kNotFinite);
      if (degrees && !radians) value = value * kPi / 180.0;
      rb->setDouble(value);
      return rb;
    }
    // A plain number, whatever its code.
    if (!parseRealText(text, value)) return refused(problem, ValueTextProblem::kNotA, kRtDouble);
    if (!std::isfinite(value)) return refused(problem, ValueTextProblem::kNotFinite);
    rb->setDouble(value);
    return rb;
  }
  switch (produced) {
    case kRtString:
      if (!isUtf8(text)) return refused(problem, ValueTextProblem::kNotUtf8);
      rb->setString(OdString(odFromUtf8(text)));
      return rb;
    case kRtPoint2d:
    case kRtPoint3d: {
      std::vector<std::string> parts = split(text, ',');
      const bool three = produced == kRtPoint3d;
      // A 3D point also takes two components, with z left at 0, so "1,2" gives (1,2,0).
      if (parts.size() != 2 && !(three && parts.size() == 3))
        return refused(problem, ValueTextProblem::kNotA, produced);
      double c[3] = {0, 0, 0};
      for (std::size_t i = 0; i < parts.size(); ++i)
        if (!parseRealText(parts[i], c[i]) || !std::isfinite(c[i]))
          return refused(problem, ValueTextProblem::kNotA, produced);
      if (three)
        rb->setPoint3d(OdGePoint3d(c[0], c[1], c[2]));
      else
        rb->setPoint2d(OdGePoint2d(c[0], c[1]));
      return rb;
    }
    case kRtColor: {
      OdCmColor colour;
      if (!parseColour(text, colour)) return refused(problem, ValueTextProblem::kNotA, produced);
      rb->setColor(colour);
      return rb;
    }
    case kDxfObjectId: {
      // Record names need a drawing, and findRecord returns a null id when no record has the name.
      if (!db) return refused(problem, ValueTextProblem::kNoDrawing);
      OdDbObjectId id = findRecord(db, trim(text));
      if (id.isNull()) return refused(problem, ValueTextProblem::kNoRecord);
      rb->setObjectId(id);
      return rb;
    }
    default:
      // Other codes have no typed form.
      return refused(problem, ValueTextProblem::kNoTextForm, produced);
  }
}

}  // namespace sysvars
