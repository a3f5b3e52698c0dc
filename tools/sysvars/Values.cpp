/*
 * Converts variable values between OdResBuf and the forms people and files use: display text,
 * JSON, parsed text and raw registry data. formatValue, listingText and explainedValue render a
 * value, adding the words of the variable's meaning table and its unit. parseValue hands text to
 * sysvars::parseValueText and turns each problem kind into a refusal Failure. A process-wide flag
 * set through useDegrees switches angle variables between radians and degrees in both formatting
 * and parsing, so it must be set before values are printed or read. sameValue compares values by
 * width and tolerance, and decodeRegistryValue checks a profile value's type and size against the
 * variable's result code before building a buffer.
 */
#include "Values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Failure.h"
#include "Text.h"
#include "drawing/Drawing.h"
#include "registry/ValueText.h"

namespace tool {

namespace {

using namespace OdResBufCode;
using sysvars::isRealCode;
using sysvars::isWholeCode;
using sysvars::kColourNames;
using sysvars::kColourWords;
using sysvars::recordName;
using sysvars::setWhole;
using sysvars::wholeOf;

constexpr double kRealTolerance = 1e-10;  // the stores' unchanged test for reals
constexpr double kPi = 3.14159265358979323846;
bool gDegrees = false;  // angles in text: degrees or radians

// Ends the command with kExitRefused and the given message.
[[noreturn]] void refuse(const std::string& message) {
  throw Failure(kExitRefused, message);
}

// Named records of a drawing, for object-id variables.
std::string idText(const OdDbObjectId& id) {
  // A null id gives empty text, a named record its name, and anything else '#' and its handle in
  // uppercase hex, e.g. handle 0x2A gives "#2A".
  if (id.isNull()) return "";
  const OdString name = recordName(id.openObject());
  if (!name.isEmpty()) return toUtf8(name);
  char buf[32];
  std::snprintf(buf, sizeof buf, "#%llX", static_cast<unsigned long long>(id.getHandle()));
  return buf;
}

std::string colourText(const OdCmColor& colour) {
  const OdUInt32 word = colour.color();
  const auto method = colour.colorMethod();
  if (method == OdCmEntityColor::kByColor) {
    return "RGB:" + std::to_string(colour.red()) + "," + std::to_string(colour.green()) + "," +
           std::to_string(colour.blue());
  }
  // An index colour is read from the low 24 bits and must lie in 1..255; 1..7 take the name at
  // index - 1 and 8..255 print as numbers.
  if (method == OdCmEntityColor::kByACI && (word & 0x00FFFFFFu) >= 1 &&
      (word & 0x00FFFFFFu) <= 255) {
    const unsigned index = word & 0xFF;
    return index <= 7 ? kColourNames[index - 1] : std::to_string(index);
  }
  // Otherwise a word whose method sits in the top byte with zero low bits is matched against the
  // named methods; anything else prints as the raw word in hex.
  for (const auto& w : kColourWords)
    if (word == static_cast<OdUInt32>(w.method) << 24) return w.text;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(word));
  return buf;
}

nlohmann::ordered_json colourJson(const OdCmColor& colour) {
  switch (colour.colorMethod()) {
    case OdCmEntityColor::kByColor:
      return {
          {"method", "byColor"}, {"r", colour.red()}, {"g", colour.green()}, {"b", colour.blue()}};
    case OdCmEntityColor::kByACI:
      return {{"method", "byACI"}, {"index", colour.colorIndex()}};
    case OdCmEntityColor::kNone:
      return {{"method", "none"}};
    case OdCmEntityColor::kByLayer:
      return {{"method", "byLayer"}};
    case OdCmEntityColor::kByBlock:
      return {{"method", "byBlock"}};
    case OdCmEntityColor::kForeground:
      return {{"method", "foreground"}};
    default:
      // Methods with no case of their own keep their raw word so nothing is lost.
      return {{"method", "word"}, {"word", colour.color()}};
  }
}

std::string name(const sysvars::VariableDescription& variable) {
  return toUtf8(variable.name);
}

std::string boundText(const sysvars::VariableDescription& v, double bound) {
  // Integer ranges print without a fractional part; others go through formatNumber.
  return v.integerRange ? std::to_string(static_cast<long long>(bound)) : formatNumber(bound);
}

// " or one of: ..." for a refusal: the words the variable takes besides numbers.
std::string wordsOffered(const sysvars::VariableDescription& variable) {
  const sysvars::VariableMeaning* m = sysvars::findMeaning(name(variable).c_str());
  if (!m || (m->valueCount == 0 && m->bitCount == 0)) return "";
  std::string list;
  for (std::size_t i = 0; i < m->valueCount; ++i)
    list += (list.empty() ? "" : ", ") + std::string(m->values[i].word);
  for (std::size_t i = 0; i < m->bitCount; ++i)
    list += (list.empty() ? "" : ", ") + std::string(m->bits[i].word);
  // Bit words can be combined, hence the wording about commas; value words are alternatives.
  return m->bitCount ? " or words joined by commas from: " + list : " or one of: " + list;
}

}  // namespace

std::string typeName(int code) {
  switch (code) {
    case kRtDouble:
      return "real";
    case kRtPoint2d:
      return "2D point";
    case kRtInt16:
      return "16-bit integer";
    case kRtAngle:
      return "angle";
    case kRtString:
      return "string";
    case kRtOrient:
      return "orientation";
    case kRtPoint3d:
      return "3D point";
    case kRtInt32:
      return "32-bit integer";
    case kRtColor:
      return "colour";
    case kDxfInt8:
      return "8-bit integer";
    case kDxfBool:
      return "boolean";
    case kDxfObjectId:
      return "object id";
    default:
      // Unknown codes still get a readable label, e.g. "code 5".
      return "code " + std::to_string(code);
  }
}

std::string expectedForm(int code) {
  switch (code) {
    case kRtInt16:
      return "a whole number from -32768 to 32767";
    case kRtInt32:
      return "a whole number from -2147483648 to 2147483647";
    case kDxfInt8:
      return "a whole number from -128 to 127";
    case kDxfBool:
      return "0 or 1";
    case kRtAngle:
    case kRtOrient:
      // The wording follows the degree flag, since parsing takes degrees only when it is set.
      return gDegrees ? "an angle in degrees such as 45, or in radians such as 0.5r"
                      : "an angle in radians such as 0.5";
    case kRtDouble:
      return "a number such as 0.5";
    case kRtPoint2d:
      return "a 2D point x,y such as 800,600";
    case kRtPoint3d:
      return "a 3D point x,y,z such as 0,0,0";
    case kRtColor:
      return "a colour: an index 0..256, red, yellow, green, cyan, blue, magenta, white, "
             "bylayer, byblock, r,g,b (each 0..255), none or foreground";
    case kDxfObjectId:
      return "the name of a layer or block of the drawing";
    default:
      return "text";
  }
}

std::string formatNumber(double value) {
  char buf[64];
  const double magnitude = std::fabs(value);
  // Fixed notation for zero and magnitudes in [1e-6, 1e16), shortest round-trip form otherwise:
  // 0.5 gives "0.5" and 1e20 gives "1e+20".
  const bool fixed = value == 0 || (magnitude >= 1e-6 && magnitude < 1e16);
  auto result = fixed ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                      : std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

namespace {

// Degrees to 12 significant digits: pi/2 shows as 90, not 90.00000000000001.
std::string formatDegrees(double radians) {
  char buf[64];
  // Rounding to 12 significant digits absorbs conversion noise before the shortest form is taken.
  std::snprintf(buf, sizeof buf, "%.12g", radians * 180.0 / kPi);
  double shown = 0;
  std::from_chars(buf, buf + std::strlen(buf), shown);
  // A negative zero is replaced by 0 so it prints as "0", not "-0".
  return formatNumber(shown == 0 ? 0.0 : shown);
}

}  // namespace

// Read by formatValue, expectedForm, shownUnit and parseValue; changing it mid-run changes how
// later values read and print.
void useDegrees(bool on) {
  gDegrees = on;
}

bool usingDegrees() {
  return gDegrees;
}

const sysvars::VariableMeaning* meaningOf(const sysvars::VariableDescription& v) {
  return sysvars::findMeaning(name(v).c_str());
}

bool inRadians(const sysvars::VariableDescription& v) {
  return sysvars::inRadians(meaningOf(v));
}

// No meaning entry gives no unit; a radian variable in degree mode shows "degrees".
std::string shownUnit(const sysvars::VariableDescription& v) {
  const sysvars::VariableMeaning* m = meaningOf(v);
  if (!m) return "";
  return gDegrees && inRadians(v) ? "degrees" : m->unit;
}

std::vector<std::string> valueWords(const sysvars::VariableDescription& v, long long value) {
  const sysvars::VariableMeaning* m = meaningOf(v);
  std::vector<std::string> words;
  if (!m) return words;
  // Every named value equal to the number contributes its word.
  for (std::size_t i = 0; i < m->valueCount; ++i)
    if (m->values[i].value == value) words.push_back(m->values[i].word);
  // Negative numbers and variables without a bit table stop at the value words.
  if (m->bitCount == 0 || value < 0) return words;
  // Zero in a bit set reads "none", replacing any value word found above.
  if (value == 0) return {"none"};
  long long rest = value;
  // Each named bit that is set adds its word and is cleared from rest. Example: with bits 1 and 2
  // named, 7 gives the two words and then "4".
  for (std::size_t i = 0; i < m->bitCount; ++i) {
    if (!(value & m->bits[i].value)) continue;
    words.push_back(m->bits[i].word);
    rest &= ~static_cast<long long>(m->bits[i].value);
  }
  if (rest) words.push_back(std::to_string(rest));  // bits the table does not name
  return words;
}

std::vector<std::string> allValueWords(const sysvars::VariableDescription& v) {
  std::vector<std::string> words;
  if (const sysvars::VariableMeaning* m = meaningOf(v)) {
    for (std::size_t i = 0; i < m->valueCount; ++i) words.push_back(m->values[i].word);
    for (std::size_t i = 0; i < m->bitCount; ++i) words.push_back(m->bits[i].word);
  }
  return words;
}

std::string explainedValue(const OdResBuf& rb, const sysvars::VariableDescription& v) {
  const std::string text = listingText(rb, &v);
  // Whole numbers with words read as "number: word, word"; the unit is left out then.
  if (isWholeCode(rb.restype())) {
    const std::vector<std::string> words = valueWords(v, wholeOf(rb));
    std::string joined;
    for (const std::string& w : words) joined += (joined.empty() ? "" : ", ") + w;
    if (!joined.empty()) return text + ": " + joined;
  }
  // Units that read well after a number; a count, a factor or a path says nothing more.
  const std::string unit = shownUnit(v);
  // Any other unit is appended after one space.
  if (unit.empty() || unit == "count" || unit == "factor" || unit == "path") return text;
  return text + " " + unit;
}

std::string listingText(const OdResBuf& value, const sysvars::VariableDescription* v) {
  // Strings are quoted so blanks, empty text and line breaks stay visible; other values are
  // printed bare.
  return value.restype() == OdResBufCode::kRtString ? quoted(formatValue(value, v))
                                                    : shown(formatValue(value, v));
}

std::string formatValue(const OdResBuf& rb, const sysvars::VariableDescription* v) {
  const int code = rb.restype();
  // Whole codes are tested first and print as plain integers, with no degree conversion.
  if (isWholeCode(code)) return std::to_string(wholeOf(rb));
  // Only reals of variables measured in radians are converted, and only in degree mode.
  if (isRealCode(code) && gDegrees && v && inRadians(*v)) return formatDegrees(rb.getDouble());
  if (isRealCode(code)) return formatNumber(rb.getDouble());
  switch (code) {
    case kRtString:
      return toUtf8(rb.getString());
    case kRtPoint2d:
      return formatNumber(rb.getPoint2d().x) + "," + formatNumber(rb.getPoint2d().y);
    case kRtPoint3d: {
      const OdGePoint3d& p = rb.getPoint3d();
      return formatNumber(p.x) + "," + formatNumber(p.y) + "," + formatNumber(p.z);
    }
    case kRtColor:
      return colourText(rb.getColor());
    case kDxfObjectId:
      return idText(rb.getObjectId());
    default:
      // A code with no text form is described, not printed.
      return "(a value of " + typeName(code) + ")";
  }
}

nlohmann::ordered_json jsonValue(const OdResBuf* rb) {
  // A missing buffer, a null object id and any code with no case give JSON null. Reals go out as
  // stored, unaffected by degree mode.
  if (!rb) return nullptr;
  const int code = rb->restype();
  if (isWholeCode(code)) return wholeOf(*rb);
  if (isRealCode(code)) return rb->getDouble();
  switch (code) {
    case kRtString:
      return toUtf8(rb->getString());
    case kRtPoint2d:
      return {rb->getPoint2d().x, rb->getPoint2d().y};
    case kRtPoint3d:
      return {rb->getPoint3d().x, rb->getPoint3d().y, rb->getPoint3d().z};
    case kRtColor:
      return colourJson(rb->getColor());
    case kDxfObjectId:
      return rb->getObjectId().isNull() ? nlohmann::ordered_json(nullptr)
                                        : nlohmann::ordered_json(idText(rb->getObjectId()));
    default:
      return nullptr;
  }
}

std::string rangeText(const sysvars::VariableDescription& v) {
  // "none" when the variable has no range.
  return v.hasRange ? boundText(v, v.minimum) + ".." + boundText(v, v.maximum) : "none";
}

std::string outOfRange(const sysvars::VariableDescription& v, const std::string& value) {
  return name(v) + ": " + value + " is out of range " + rangeText(v);
}

OdResBufPtr parseValue(const sysvars::VariableDescription& variable, int produced,
                       const std::string& text, OdDbDatabase* db) {
  sysvars::ValueTextProblem problem;
  OdResBufPtr value =
      sysvars::parseValueText(variable, meaningOf(variable), produced, text, gDegrees, db, problem);
  // produced is the code the value is set through; a result means parsing succeeded.
  if (value) return value;
  const std::string who = name(variable);
  // Every message shows the input clipped and quoted, so long or control-laden text cannot flood
  // the terminal.
  const std::string given = quoted(clip(text));
  switch (problem.kind) {
    case sysvars::ValueTextProblem::kNotWhole:
    case sysvars::ValueTextProblem::kNotSwitch: {
      // The variable's own range where it has one, not the limits of the code.
      const std::string notWhole =
          !variable.hasRange
              ? who + ": " + given + " is not " + expectedForm(produced)
              : who + ": " + given + " is not " +
                    (problem.onOff ? "on, off or a whole number in " : "a whole number in ") +
                    rangeText(variable);
      // The word list is offered only for the kNotWhole kind, not for kNotSwitch.
      refuse(notWhole + (problem.kind == sysvars::ValueTextProblem::kNotWhole
                             ? wordsOffered(variable)
                             : std::string()));
    }
    case sysvars::ValueTextProblem::kOutOfRange:
      // refuse never returns, so no case falls through into the next.
      refuse(outOfRange(variable, std::to_string(problem.value)));
    case sysvars::ValueTextProblem::kDoesNotFit:
      refuse(who + ": " + std::to_string(problem.value) + " does not fit the " +
             typeName(produced) + " it is set through (" + std::to_string(problem.lowest) + ".." +
             std::to_string(problem.highest) + ")");
    case sysvars::ValueTextProblem::kNotFinite:
      refuse(who + ": " + given + " is not a finite number");
    case sysvars::ValueTextProblem::kNotUtf8:
      refuse(who + ": the text is not valid UTF-8");
    case sysvars::ValueTextProblem::kNoDrawing:
      refuse(who + ": no drawing is open");
    case sysvars::ValueTextProblem::kNoRecord:
      refuse(who + ": the drawing has no layer or block named " + given);
    case sysvars::ValueTextProblem::kNoTextForm:
      refuse(who + ": values of " + typeName(produced) + " cannot be given as text");
    default:
      // Any other problem describes the form expected for the code the problem names.
      refuse(who + ": " + given + " is not " + expectedForm(problem.code));
  }
}

bool parseNumber(const std::string& text, double& value) {
  // Infinities and NaN count as not numbers.
  return sysvars::parseRealText(text, value) && std::isfinite(value);
}

bool sameValue(const OdResBuf& a, const OdResBuf& b) {
  const int code = b.restype();
  if (isWholeCode(a.restype()) && isWholeCode(code)) {
    // A wider value read back through a narrower code comes back cut to its width.
    OdResBufPtr cut = OdResBuf::newRb(code);
    // a is narrowed through b's code before comparing, so a value wider than b's code is compared
    // as it would read back.
    setWhole(*cut, wholeOf(a));
    return wholeOf(*cut) == wholeOf(b);
  }
  if (isRealCode(a.restype()) && isRealCode(code))
    return std::fabs(a.getDouble() - b.getDouble()) <= kRealTolerance;
  // Apart from whole and real codes, values of different codes never compare equal.
  if (a.restype() != code) return false;
  switch (code) {
    case kRtString:
      return a.getString() == b.getString();
    case kRtPoint2d:
      return a.getPoint2d().isEqualTo(b.getPoint2d());
    case kRtPoint3d:
      return a.getPoint3d().isEqualTo(b.getPoint3d());
    case kRtColor:
      // Colours compare by their whole word, method included.
      return a.getColor().color() == b.getColor().color();
    case kDxfObjectId:
      return a.getObjectId() == b.getObjectId();
    default:
      return false;
  }
}

std::string registryTypeName(unsigned type) {
  static const char* const kNames[] = {"REG_NONE",   "REG_SZ",      "REG_EXPAND_SZ",
                                       "REG_BINARY", "REG_DWORD",   "REG_DWORD_BIG_ENDIAN",
                                       "REG_LINK",   "REG_MULTI_SZ"};
  // Types 0..7 come from the table and 11 is named separately; any other prints in hex, e.g. 9
  // gives "type 0x9".
  if (type < sizeof kNames / sizeof kNames[0]) return kNames[type];
  if (type == 11) return "REG_QWORD";
  char buf[32];
  std::snprintf(buf, sizeof buf, "type 0x%x", type);
  return buf;
}

Decoded decodeRegistryValue(const sysvars::VariableDescription& variable,
                            const sysvars::RegistryValue& stored) {
  const int code = variable.resultType;
  // Whole numbers and colours need REG_DWORD of 4 bytes, reals 8-byte REG_BINARY, points 16 or 24
  // bytes, strings REG_SZ of any size; other codes are not read from the profile.
  unsigned wantType = 3;  // REG_BINARY
  std::size_t wantSize = 0;
  if (isWholeCode(code) || code == kRtColor) {
    wantType = 4, wantSize = 4;
  } else if (isRealCode(code)) {
    wantSize = 8;
  } else if (code == kRtPoint2d) {
    wantSize = 16;
  } else if (code == kRtPoint3d) {
    wantSize = 24;
  } else if (code == kRtString) {
    wantType = 1;
  } else {
    return {nullptr, name(variable) + ": not a variable the profile holds"};
  }

  const auto& data = stored.data;
  const std::string found = registryTypeName(stored.type) + " of " + std::to_string(data.size()) +
                            (data.size() == 1 ? " byte" : " bytes");
  // The message names both sides, e.g. "expected REG_DWORD of 4 bytes, found REG_BINARY of 8
  // bytes".
  if (stored.type != wantType || (wantSize && data.size() != wantSize)) {
    const std::string want =
        registryTypeName(wantType) + (wantSize ? " of " + std::to_string(wantSize) + " bytes" : "");
    return {nullptr, name(variable) + ": expected " + want + ", found " + found};
  }

  OdResBufPtr rb = OdResBuf::newRb(code);
  if (wantType == 1) {
    // UTF-16 data needs an even byte count.
    if (data.size() % 2) return {nullptr, name(variable) + ": REG_SZ data of odd length"};
    std::u16string units = utf16FromBytes(data);
    // Trailing NULs after the text are accepted, but any non-zero unit after the first NUL refuses
    // the value.
    const std::size_t end = units.find(u'\0');
    if (end != std::u16string::npos && std::any_of(units.begin() + static_cast<std::ptrdiff_t>(end),
                                                   units.end(), [](char16_t c) { return c != 0; }))
      return {nullptr, name(variable) + ": text continues after its terminating NUL"};
    if (end != std::u16string::npos) units.resize(end);
    std::wstring text = fromUtf16(units);
    std::u16string().swap(units);  // one copy of a long text at a time
    rb->setString(OdString(std::move(text)));
    return {rb, ""};
  }
  if (wantSize == 4) {
    // Little-endian. data[3] is widened to OdUInt32 before the 24-bit shift so a high bit does not
    // go through a signed int.
    const OdUInt32 word = data[0] | (data[1] << 8) | (data[2] << 16) | (OdUInt32(data[3]) << 24);
    if (code == kRtColor) {
      OdCmColor colour;
      colour.setColor(word);
      rb->setColor(colour);
    } else {
      // The word is reinterpreted as signed: FF FF FF FF gives -1.
      rb->setInt32(static_cast<OdInt32>(word));
    }
    return {rb, ""};
  }
  double c[3] = {0, 0, 0};
  // The bytes are copied as host doubles; c has room for the largest case, three of them.
  std::memcpy(c, data.data(), wantSize);
  // Each component is checked, so one NaN or infinity refuses the whole point.
  for (std::size_t i = 0; i < wantSize / 8; ++i)
    if (!std::isfinite(c[i])) return {nullptr, name(variable) + ": not a finite number"};
  if (code == kRtPoint2d)
    rb->setPoint2d(OdGePoint2d(c[0], c[1]));
  else if (code == kRtPoint3d)
    rb->setPoint3d(OdGePoint3d(c[0], c[1], c[2]));
  else
    rb->setDouble(c[0]);
  return {rb, ""};
}

}  // namespace tool
