// Small DXF drawings the tests write themselves: ASCII (any line end and group-code
// padding) or binary, from a list of tags.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace dxftest {

using Tags = std::vector<std::pair<int, std::string>>;

// A drawing of the version with the given header variables (tags after "9 $NAME"), a
// TABLES section with an active viewport, and an entity.
inline Tags drawing(const std::string& version, const Tags& headerVariables,
                    const Tags& activeViewport = {
                        {12, "5.0"}, {22, "4.0"}, {40, "9.0"}, {75, "0"}, {76, "1"}}) {
  // The caller's header variables come straight after $ACADVER, so each must carry its own "9
  // $NAME" tag before its value tags; nothing here adds the name.
  Tags t{{999, "made by the tests"}, {0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, version}};
  t.insert(t.end(), headerVariables.begin(), headerVariables.end());
  // The VPORT table holds an *OTHER entry with 76 set to 0 ahead of *ACTIVE, so a reader that took
  // the first entry, rather than the one named *ACTIVE, would report GRIDMODE 0 instead of the
  // default 1.
  Tags rest{{0, "ENDSEC"}, {0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LTYPE"},
            {70, "0"},     {0, "ENDTAB"},  {0, "TABLE"},  {2, "VPORT"}, {70, "2"},
            {0, "VPORT"},  {2, "*OTHER"},  {76, "0"},     {0, "VPORT"}, {2, "*ACTIVE"}};
  t.insert(t.end(), rest.begin(), rest.end());
  // The viewport tags go right after the *ACTIVE name; in the default list, 40 "9.0" is what the
  // tests read back as VIEWSIZE and 76 "1" as GRIDMODE.
  t.insert(t.end(), activeViewport.begin(), activeViewport.end());
  // One LINE on layer 0 in ENTITIES gives the tests bytes after the tables that a header reader
  // never has to understand.
  Tags end{{0, "ENDTAB"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}, {0, "LINE"},
           {8, "0"},      {10, "0.0"},   {20, "0.0"},    {30, "0.0"},     {11, "1.0"},
           {21, "1.0"},   {31, "0.0"},   {0, "ENDSEC"},  {0, "EOF"}};
  t.insert(t.end(), end.begin(), end.end());
  return t;
}

// Each tag becomes a code line and a value line, with the code right-aligned to `width` by leading
// spaces: code 9 at width 3 gives "  9", and at width 0 gives "9".
inline std::string ascii(const Tags& tags, const std::string& eol = "\n", int width = 3) {
  std::string out;
  for (const auto& [code, value] : tags) {
    std::string c = std::to_string(code);
    // Codes already at least `width` digits long, such as 1234, are left whole; the int cast keeps
    // the comparison signed.
    if (static_cast<int>(c.size()) < width) c.insert(0, width - c.size(), ' ');
    out += c + eol + value + eol;
  }
  return out;
}

// Codes whose value binary() writes as an 8-byte double.
inline bool isDouble(int c) {
  return (c >= 10 && c <= 59) || (c >= 110 && c <= 149) || (c >= 210 && c <= 239);
}
// Codes whose value binary() writes as a 2-byte integer, so the padded text "     4" still parses
// through stoi.
inline bool isInt16(int c) {
  return (c >= 60 && c <= 79) || (c >= 170 && c <= 179) || (c >= 270 && c <= 289) ||
         (c >= 370 && c <= 389);
}

// Binary DXF: one-byte group codes for AC1009, two bytes after.
inline std::string binary(const Tags& tags, bool oneByteCodes) {
  // The length is passed because the sentinel's 22nd byte is a NUL, where a plain C string would
  // stop.
  std::string out("AutoCAD Binary DXF\r\n\x1a\0", 22);
  for (const auto& [code, value] : tags) {
    if (oneByteCodes) {
      // With one-byte codes, any code of 255 or more is written as 255 followed by the code in two
      // little-endian bytes: 999 (0x3E7) gives FF E7 03.
      if (code >= 255) {
        out += static_cast<char>(255);
        out += static_cast<char>(code & 0xFF);
        out += static_cast<char>(code >> 8);
      } else {
        out += static_cast<char>(code);
      }
    } else {
      // Two-byte codes are little-endian: 40 gives 28 00, which is what the block-end test
      // searches for.
      out += static_cast<char>(code & 0xFF);
      out += static_cast<char>((code >> 8) & 0xFF);
    }
    char raw[8];
    // The double is copied in the host's byte order, and the tests compare against the same copy.
    if (isDouble(code)) {
      const double d = std::stod(value);
      std::memcpy(raw, &d, 8);
      out.append(raw, 8);
    } else if (isInt16(code)) {
      const std::int16_t n = static_cast<std::int16_t>(std::stoi(value));
      std::memcpy(raw, &n, 2);
      out.append(raw, 2);
    } else if (code >= 290 && code <= 299) {
      out += static_cast<char>(std::stoi(value));
    } else if ((code >= 90 && code <= 99) || (code >= 420 && code <= 429)) {
      const std::int32_t n = std::stoi(value);
      std::memcpy(raw, &n, 4);
      out.append(raw, 4);
    } else {
      // All other codes, 1, 2, 8, 9 and 999 among them, are written as text ending in a NUL.
      out += value;
      out += '\0';
    }
  }
  return out;
}

// The file is opened in binary mode so that "\r\n" and embedded NULs reach the disk as given; the
// stream closes at the end of the statement.
inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The whole file comes back byte for byte; a file that cannot be opened gives an empty string.
inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace dxftest
