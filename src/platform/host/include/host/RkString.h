// The host's string classes: RkString owns wide text; RkConstString reads a static
// string record in place, never copying or freeing it.
#pragma once

#include "drawing/OdString.h"
#include "host/HostExport.h"

class HOST_API RkString {
 public:
  RkString();
  RkString(const OdChar* text);               // NOLINT: implicit by design
  RkString(const OdString& text);             // NOLINT
  RkString(const class RkConstString& text);  // NOLINT
  RkString(const RkString& other);
  RkString(RkString&& other) noexcept;
  RkString& operator=(const RkString& other);
  RkString& operator=(RkString&& other) noexcept;
  ~RkString();

  const OdChar* c_str() const { return m_text ? m_text : L""; }
  operator const OdChar*() const { return c_str(); }       // NOLINT
  operator OdString() const { return OdString(c_str()); }  // NOLINT
  bool isEmpty() const { return !m_text || !*m_text; }
  int getLength() const;

 private:
  OdChar* m_text = nullptr;  // one pointer wide; null is the empty string
};

class HOST_API RkConstString {
 public:
  explicit RkConstString(const OdStringData* data);
  RkConstString(const RkConstString&) = delete;
  RkConstString& operator=(const RkConstString&) = delete;
  ~RkConstString();

  const OdChar* c_str() const { return m_data->unicodeBuffer; }
  operator const OdChar*() const { return c_str(); }  // NOLINT
  operator OdString() const {
    return OdString(c_str(), static_cast<std::size_t>(getLength()));
  }  // NOLINT
  int getLength() const { return m_data->nDataLength; }
  const OdStringData* data() const { return m_data; }

 private:
  const OdStringData* m_data;
};
