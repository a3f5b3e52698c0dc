// Colours. The colour word is 32 bits: the colour method in the top byte, then red,
// green and blue (blue lowest); for the ACI method the index sits in the low 16 bits.
#pragma once

#include "drawing/DrawingExport.h"
#include "drawing/OdTypes.h"

class DRAWING_API OdCmEntityColor {
 public:
  // The method codes fill the top byte of the word and colorMethod reads them back by shifting 24,
  // so any kByACI word has the form 0xC3xxxxxx.
  enum ColorMethod : OdUInt8 {
    kByLayer = 0xC0,
    kByBlock = 0xC1,
    kByColor = 0xC2,
    kByACI = 0xC3,
    kByPen = 0xC4,
    kForeground = 0xC5,
    kByDgnIndex = 0xC7,
    kNone = 0xC8,
  };

  OdCmEntityColor() = default;
  OdCmEntityColor(OdUInt8 r, OdUInt8 g, OdUInt8 b) { setRGB(r, g, b); }

  ColorMethod colorMethod() const { return static_cast<ColorMethod>(m_RGBM >> 24); }
  void setColorMethod(ColorMethod method) {
    // Keeps the low 24 bits, whether red, green and blue or an index, and replaces only the method
    // byte.
    m_RGBM = (m_RGBM & 0x00FFFFFFu) | (static_cast<OdUInt32>(method) << 24);
  }
  // Sets the method byte of a bare colour word.
  static void setColorMethod(OdUInt32* rgbm, ColorMethod method) {
    *rgbm = (*rgbm & 0x00FFFFFFu) | (static_cast<OdUInt32>(method) << 24);
  }
  OdUInt32 color() const { return m_RGBM; }
  void setColor(OdUInt32 word) { m_RGBM = word; }
  void setRGB(OdUInt8 r, OdUInt8 g, OdUInt8 b) {
    // Example: setRGB(255, 128, 0) gives 0xC2000000 | 0xFF0000 | 0x8000 | 0x00 = 0xC2FF8000.
    m_RGBM = (static_cast<OdUInt32>(kByColor) << 24) | (OdUInt32(r) << 16) | (OdUInt32(g) << 8) | b;
  }
  OdUInt8 red() const { return static_cast<OdUInt8>(m_RGBM >> 16); }
  OdUInt8 green() const { return static_cast<OdUInt8>(m_RGBM >> 8); }
  OdUInt8 blue() const { return static_cast<OdUInt8>(m_RGBM); }
  OdInt16 colorIndex() const { return static_cast<OdInt16>(m_RGBM & 0xFFFF); }
  void setColorIndex(OdInt16 index) {
    // Replaces the whole word, so red becomes zero; index -1 is stored as 0xFFFF, giving
    // 0xC300FFFF, and colorIndex reads it back as -1.
    m_RGBM = (static_cast<OdUInt32>(kByACI) << 24) | static_cast<OdUInt16>(index);
  }
  // Compares the full word, so equal RGB bytes under different methods are unequal.
  bool operator==(const OdCmEntityColor& o) const { return m_RGBM == o.m_RGBM; }
  bool operator!=(const OdCmEntityColor& o) const { return m_RGBM != o.m_RGBM; }

 private:
  // Defaults to kByLayer with zero colour bits, that is 0xC0000000.
  OdUInt32 m_RGBM = static_cast<OdUInt32>(kByLayer) << 24;
};

// Wraps one OdCmEntityColor and forwards every accessor to it, with no state of its own, so its
// equality is the same word comparison.
class DRAWING_API OdCmColor {
 public:
  OdCmColor() = default;
  // Sets only the method byte; the low 24 bits keep the default's zeros, so OdCmColor(kByBlock)
  // holds 0xC1000000.
  explicit OdCmColor(OdCmEntityColor::ColorMethod method) { m_color.setColorMethod(method); }

  OdCmEntityColor::ColorMethod colorMethod() const { return m_color.colorMethod(); }
  void setColorMethod(OdCmEntityColor::ColorMethod method) { m_color.setColorMethod(method); }
  OdUInt32 color() const { return m_color.color(); }
  void setColor(OdUInt32 word) { m_color.setColor(word); }
  void setRGB(OdUInt8 r, OdUInt8 g, OdUInt8 b) { m_color.setRGB(r, g, b); }
  OdUInt8 red() const { return m_color.red(); }
  OdUInt8 green() const { return m_color.green(); }
  OdUInt8 blue() const { return m_color.blue(); }
  OdInt16 colorIndex() const { return m_color.colorIndex(); }
  void setColorIndex(OdInt16 index) { m_color.setColorIndex(index); }
  const OdCmEntityColor& entityColor() const { return m_color; }

  bool operator==(const OdCmColor& o) const { return m_color == o.m_color; }
  bool operator!=(const OdCmColor& o) const { return m_color != o.m_color; }

 private:
  OdCmEntityColor m_color;
};
