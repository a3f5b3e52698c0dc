// Wide text of the drawing library.
#pragma once

#include <cstdarg>
#include <string>
#include <type_traits>

#include "drawing/DrawingExport.h"
#include "drawing/OdTypes.h"

// The string-data record shape. Static records of this shape back constant strings
// that are never copied or freed.
struct OdStringData {
  int nRefs;
  int nDataLength;
  int nAllocLength;
  const OdChar* unicodeBuffer;
  const char* ansiString;
};

class DRAWING_API OdString {
 public:
  OdString() = default;
  OdString(const OdChar* text) : m_text(text ? text : L"") {}  // NOLINT: implicit by design
  OdString(const OdChar* text, std::size_t length) : m_text(text, length) {}
  OdString(const std::wstring& text) : m_text(text) {}        // NOLINT
  OdString(std::wstring&& text) : m_text(std::move(text)) {}  // NOLINT
  explicit OdString(const OdStringData* data)
      : m_text(data && data->unicodeBuffer ? data->unicodeBuffer : L"") {}

  // Keeps the buffer: a loop over many names reuses one string without allocating.
  // (A pointer only: a type that converts to both a string and a pointer keeps the copy.)
  template <class Text, std::enable_if_t<std::is_same<Text, const OdChar*>::value ||
                                             std::is_same<Text, OdChar*>::value,
                                         int> = 0>
  OdString& operator=(Text text) {
    m_text.assign(text ? text : L"");
    return *this;
  }

  const OdChar* c_str() const { return m_text.c_str(); }
  operator const OdChar*() const { return m_text.c_str(); }  // NOLINT
  int getLength() const { return static_cast<int>(m_text.size()); }
  bool isEmpty() const { return m_text.empty(); }
  const std::wstring& str() const { return m_text; }
  OdChar getAt(int i) const { return m_text.at(static_cast<std::size_t>(i)); }

  OdString& makeUpper();
  OdString& makeLower();
  // printf-style formatting into this string; returns *this.
  OdString& format(const OdChar* fmt, ...);
  OdString& formatV(const OdChar* fmt, va_list args);

  int compare(const OdChar* other) const { return m_text.compare(other ? other : L""); }
  int iCompare(const OdChar* other) const;

  OdString& operator+=(const OdString& other) {
    m_text += other.m_text;
    return *this;
  }
  friend OdString operator+(OdString a, const OdString& b) { return a += b; }
  friend bool operator==(const OdString& a, const OdString& b) { return a.m_text == b.m_text; }
  friend bool operator!=(const OdString& a, const OdString& b) { return a.m_text != b.m_text; }
  friend bool operator==(const OdString& a, const OdChar* b) { return a.compare(b) == 0; }
  friend bool operator!=(const OdString& a, const OdChar* b) { return a.compare(b) != 0; }
  friend bool operator<(const OdString& a, const OdString& b) { return a.m_text < b.m_text; }

 private:
  std::wstring m_text;
};
