#include "drawing/DxfDrawing.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <map>

#include "DxfTags.h"
#include "drawing/OdCharConv.h"
#include "drawing/OdError.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>
#endif

using dxf_detail::Malformed;
using dxf_detail::RawTag;
using dxf_detail::Tag;
using dxf_detail::TagReader;
using dxf_detail::ValueKind;

namespace {

const DxfVariable kVariables[] = {
#define DXF_HEADER(Name, DxfName, Code, Since, Type, Default) \
  {L## #Name, DxfHome::kHeader, DxfName, Code, 0, Since, Type, Default},
#define DXF_POINT(Name, DxfName, Dims, Since, Type, Default) \
  {L## #Name, DxfHome::kHeader, DxfName, 10, Dims, Since, Type, Default},
#define DXF_VPORT(Name, Code, Dims, Since, Type, Default) \
  {L## #Name, DxfHome::kViewport, "", Code, Dims, Since, Type, Default},
#define DXF_FILE(Name) {L## #Name, DxfHome::kFile, "", 0, 0, "AC1009", 5005, ""},
#include "dxf_vars.def"
};

const char kBinarySentinel[] = "AutoCAD Binary DXF\r\n\x1a";  // and a NUL: 22 bytes
constexpr std::size_t kSentinelSize = 22;
constexpr double kPi = 3.14159265358979323846;
// The first read: most HEADERs end within it.
constexpr std::size_t kFirstRead = 1 << 14;
// A HEADER up to this size stays in memory for the values asked for; a larger one is
// read again for them.
constexpr std::size_t kKeptHeader = 16 << 20;

const char* const kVersions[] = {"AC1009", "AC1012", "AC1014", "AC1015", "AC1018",
                                 "AC1021", "AC1024", "AC1027", "AC1032"};

bool knownVersion(const std::string& v) {
  return std::find_if(std::begin(kVersions), std::end(kVersions),
                      [&](const char* k) { return v == k; }) != std::end(kVersions);
}

std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

OdString wide(const std::string& utf8) {
  return OdString(odFromUtf8(utf8));
}

[[noreturn]] void raise(OdResult code, const std::string& message) {
  throw OdError(code, wide(message));
}

std::string name(const DxfVariable& v) {
  return odToUtf8(v.name);
}

// Text of a file before AC1021, in the code page its header names.
std::wstring decodeCodePage(const std::string& bytes, const std::string& codePage) {
  bool ascii = true;
  for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::wstring(bytes.begin(), bytes.end());
  std::string page = upperAscii(codePage);
  unsigned number = 1252;
  if (page.rfind("ANSI_", 0) == 0) number = static_cast<unsigned>(std::atoi(page.c_str() + 5));
  if (number == 0) number = 1252;
#if defined(_WIN32)
  const int n =
      MultiByteToWideChar(number, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(number, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
  return out;
#else
  const std::string from = "CP" + std::to_string(number);
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "CP1252");
  std::string out(bytes.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* o = &out[0];
  std::size_t outLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno != EILSEQ && errno != EINVAL) break;
    // A byte the code page does not have: the replacement character, then go on.
    if (outLeft < 3) break;
    std::memcpy(o, "\xEF\xBF\xBD", 3);
    o += 3;
    outLeft -= 3;
    ++in;
    --inLeft;
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return odFromUtf8(out);
#endif
}

int hexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// "\U+XXXX" stands for one character in every version.
std::wstring unescape(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\\' && i + 6 < text.size() + 0 &&
        (text[i + 1] == L'U' || text[i + 1] == L'u') && text[i + 2] == L'+') {
      int v = 0;
      bool ok = true;
      for (std::size_t k = 3; k < 7 && ok; ++k) {
        const int d = hexDigit(text[i + k]);
        ok = d >= 0;
        v = v * 16 + d;
      }
      if (ok) {
        out += static_cast<wchar_t>(v);
        i += 6;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime = 0, mtimeNs = 0;
  unsigned mode = 0;
  long uid = -1, gid = -1;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtime == o.mtime &&
           mtimeNs == o.mtimeNs;
  }
};

// Where a header variable's tags sit.
struct Occurrence {
  std::vector<Tag> tags;
};

}  // namespace

const DxfVariable* dxfVariables(std::size_t& count) {
  count = sizeof kVariables / sizeof kVariables[0];
  return kVariables;
}

const DxfVariable* dxfVariable(const OdString& n) {
  // Names are ASCII: an ASCII name is found in the table sorted by its upper case.
  static const std::vector<const DxfVariable*> sorted = [] {
    std::vector<const DxfVariable*> all;
    for (const DxfVariable& v : kVariables) all.push_back(&v);
    std::sort(all.begin(), all.end(), [](const DxfVariable* a, const DxfVariable* b) {
      return std::wcscmp(a->name, b->name) < 0;
    });
    return all;
  }();
  std::wstring upper = n.str();
  bool ascii = true;
  for (wchar_t& c : upper) {
    ascii = ascii && c < 0x80;
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  if (!ascii) {
    for (const DxfVariable& v : kVariables)
      if (n.iCompare(v.name) == 0) return &v;
    return nullptr;
  }
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), upper,
                                   [](const DxfVariable* v, const std::wstring& key) {
                                     return std::wcscmp(v->name, key.c_str()) < 0;
                                   });
  return it != sorted.end() && upper == (*it)->name ? *it : nullptr;
}

struct DxfDrawing::Impl {
  std::string path;
  bool whole = true;  // every tag of the HEADER was checked
  std::string version = "AC1009";
  std::string codePage = "ANSI_1252";
  bool binary = false;
  int codeBytes = 2;
  FileIdentity identity;
  // The HEADER's bytes as read (bytes[0, bytesSize) from the file offset bytesBase on), and
  // where each "9 $NAME" sits in them; values are made into tags only when asked for.
  dxf_detail::Bytes bytes;
  std::uint64_t bytesBase = 0;
  std::size_t bytesSize = 0;  // 0: the HEADER was too large to keep
  struct Name {
    std::uint64_t begin;  // the name's bytes, without their padding
    std::uint32_t size;
    std::uint64_t after, line;  // where its values start
  };
  std::vector<Name> names;
  dxf_detail::HeaderScan scan;  // a HEADER read for what is asked: where its names are
  std::map<const DxfVariable*, std::vector<Occurrence>> header;  // the variables asked for
  Tag headerEnd;                                                 // the "0 ENDSEC" of the HEADER
  std::uint64_t headerStart = 0, headerStartLine = 0;            // after "2 HEADER"
  std::uint64_t afterHeader = 0, afterHeaderLine = 0;  // a read for what is asked: counted
  bool afterHeaderCounted = true;                      // when a viewport is read
  bool viewportRead = false, viewportFound = false;
  std::vector<Tag> viewport;  // the active VPORT entry's tags
  std::map<const DxfVariable*, OdResBufPtr> pending;

  std::FILE* openForReading() const;
  [[noreturn]] void malformed(const Malformed& m) const {
    raise(eBadDxfFile, path + ": " + m.where + ": " + m.message);
  }
  void read(bool whole);
  bool scanHeader(TagReader& reader, dxf_detail::ScanName::Found& versionAt,
                  dxf_detail::ScanName::Found& pageAt);
  std::vector<Tag> valuesAt(const dxf_detail::ScanName::Found& at);
  void readWhole();
  void readViewport();
  struct FileHolder {
    std::FILE* f = nullptr;
    ~FileHolder() {
      if (f) std::fclose(f);
    }
  };
  void checkUnchanged() const;  // throws eFileChanged
  std::FILE* reopen(std::uint64_t offset);
  TagReader readerAt(std::uint64_t offset, std::uint64_t line, FileHolder& file,
                     std::uint64_t end = UINT64_MAX);
  void valuesAfter(TagReader& reader, std::vector<Tag>& tags) const;
  const std::vector<Occurrence>& occurrences(const DxfVariable& v);
  bool kept(const DxfVariable& v) const { return version >= v.since; }
  const std::vector<Tag>* tagsOf(const DxfVariable& v);
  std::wstring text(const Tag& tag) const;
  std::string encodeText(const std::wstring& text) const;
  OdResBufPtr valueOf(const DxfVariable& v, const std::vector<Tag>& tags) const;
  double numberOf(const Tag& tag) const;
  long long wholeOf(const Tag& tag) const;
  std::string where(const Tag& tag) const;  // the file and the line (or byte) of a tag
  std::vector<std::pair<const Tag*, std::string>> replacements(const DxfVariable& v,
                                                               const OdResBuf& value,
                                                               const std::vector<Tag>& tags) const;
  std::string encodeForCode(const DxfVariable& v, int code, const OdResBuf& value, int part,
                            const std::string& old) const;
};

namespace {

// A whole number into a tagged value of an integer code the drawing keeps.
void setWhole(OdResBuf& rb, int resultType, long long n) {
  if (resultType == OdResBufCode::kDxfInt8)
    rb.setInt8(static_cast<OdInt8>(n));
  else if (resultType == OdResBufCode::kDxfBool)
    rb.setBool(n != 0);
  else
    rb.setInt16(static_cast<OdInt16>(n));
}

bool identityOf(const std::string& path, FileIdentity& id, bool follow) {
#if defined(_WIN32)
  (void)follow;
  struct _stat64 st;
  if (_stat64(path.c_str(), &st) != 0) return false;
  id.mtime = st.st_mtime;
#else
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
  id.mtime = st.st_mtim.tv_sec;
  id.mtimeNs = st.st_mtim.tv_nsec;
  id.uid = static_cast<long>(st.st_uid);
  id.gid = static_cast<long>(st.st_gid);
#endif
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
  id.mode = static_cast<unsigned>(st.st_mode);
  return true;
}

bool seekTo(std::FILE* f, std::uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

std::FILE* DxfDrawing::Impl::openForReading() const {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) raise(eCantOpenFile, path + ": cannot open: " + std::strerror(errno));
  return f;
}

std::wstring DxfDrawing::Impl::text(const Tag& tag) const {
  const std::wstring decoded =
      version >= "AC1021" ? odFromUtf8(tag.value) : decodeCodePage(tag.value, codePage);
  return unescape(decoded);
}

std::string DxfDrawing::Impl::encodeText(const std::wstring& t) const {
  if (version >= "AC1021") return odToUtf8(t);
  // Older files: ASCII as it is, every other character as its escape, which reads the
  // same in any code page.
  std::string out;
  for (wchar_t c : t) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\U+%04X", static_cast<unsigned>(c) & 0xFFFFu);
    out += buf;
  }
  return out;
}

void DxfDrawing::Impl::read(bool wholeHeader) {
  whole = wholeHeader;
  if (!identityOf(path, identity, false))
    raise(eCantOpenFile, path + ": cannot open: " + std::strerror(errno));
#if !defined(_WIN32)
  if (S_ISLNK(identity.mode))
    raise(eCantOpenFile, path + ": a symbolic link; name the drawing file itself");
  if (S_ISDIR(identity.mode)) raise(eCantOpenFile, path + ": a folder, not a drawing");
  if (!S_ISREG(identity.mode)) raise(eCantOpenFile, path + ": not a regular file");
#else
  if (identity.mode & _S_IFDIR) raise(eCantOpenFile, path + ": a folder, not a drawing");
  if (!(identity.mode & _S_IFREG)) raise(eCantOpenFile, path + ": not a regular file");
#endif
  std::FILE* f = openForReading();
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  std::setvbuf(f, nullptr, _IONBF, 0);  // the reader's own blocks are the only buffer

  // The first block holds the start of the file and, mostly, the whole HEADER.
  dxf_detail::Bytes first(kFirstRead);
  const std::size_t got = std::fread(first.data(), 1, first.size(), f);
  if (got == 0 && std::ferror(f))
    raise(eCantOpenFile, path + ": cannot read: " + std::strerror(errno));
  const char* head = first.data();
  std::uint64_t start = 0;
  if (got >= kSentinelSize && std::memcmp(head, kBinarySentinel, kSentinelSize) == 0) {
    binary = true;
    start = kSentinelSize;
    // AC1009 writes one-byte group codes (255 leads a wider one): the first tag, "0 SECTION"
    // or a comment, tells them from two-byte codes.
    if (got >= kSentinelSize + 2) {
      const unsigned char b0 = static_cast<unsigned char>(head[kSentinelSize]);
      const unsigned char b1 = static_cast<unsigned char>(head[kSentinelSize + 1]);
      codeBytes = (b0 == 0 && b1 != 0) || b0 == 255 ? 1 : 2;
    }
  } else if (got >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0) {
    start = 3;  // a byte-order mark before the first line
  }
  const bool sawCodes = got >= kSentinelSize + 2;

  // The end of the file must be the EOF tag; only the tail is read for it.
  {
    const std::uint64_t tailSize = std::min<std::uint64_t>(identity.size, 256);
    std::string tail(static_cast<std::size_t>(tailSize), '\0');
    bool read = false;
    if (identity.size <= got) {
      tail.assign(head + (identity.size - tailSize), static_cast<std::size_t>(tailSize));
      read = true;
    } else {
#if defined(_WIN32)
      read = seekTo(f, identity.size - tailSize) &&
             std::fread(&tail[0], 1, tail.size(), f) == tail.size() && seekTo(f, got);
#else
      read =
          ::pread(fileno(f), &tail[0], tail.size(), static_cast<off_t>(identity.size - tailSize)) ==
          static_cast<ssize_t>(tail.size());
#endif
    }
    if (!read) raise(eCantOpenFile, path + ": cannot read: " + std::strerror(errno));
    bool ends = false;
    if (binary) {
      ends = tail.size() >= 5 && tail.compare(tail.size() - 4, 4, std::string("EOF\0", 4)) == 0;
    } else {
      while (!tail.empty() && std::strchr(" \t\r\n\x1a", tail.back()) && tail.back() != '\0')
        tail.pop_back();
      while (!tail.empty() && (tail.back() == '\0' || tail.back() == '\x1a' ||
                               tail.back() == '\r' || tail.back() == '\n' || tail.back() == ' '))
        tail.pop_back();
      const std::size_t nl = tail.rfind('\n');
      if (nl != std::string::npos && trimmed(tail.substr(nl + 1)) == "EOF") {
        std::string before = tail.substr(0, nl);
        if (!before.empty() && before.back() == '\r') before.pop_back();
        const std::size_t nl2 = before.rfind('\n');
        ends = trimmed(nl2 == std::string::npos ? before : before.substr(nl2 + 1)) == "0";
      }
    }
    if (!ends) raise(eBadDxfFile, path + ": does not end with the EOF tag; truncated or not DXF");
  }

  TagReader reader(std::move(first), got, static_cast<std::size_t>(start), binary, codeBytes, 0, 0,
                   [f] { return f; });
  RawTag tag;
  std::string versionText, pageText;
  std::string* wanted = nullptr;  // the value of $ACADVER or $DWGCODEPAGE comes next
  bool hasVersion = false, hasPage = false;
  bool* has = nullptr;
  dxf_detail::ScanName::Found versionAt{0, 0}, pageAt{0, 0};  // after "9 $ACADVER": none
  try {
    // The first section must be the HEADER (comments may come before it).
    do {
      if (!reader.next(tag)) throw Malformed{reader.here(), "the file ends before any section"};
    } while (tag.code == 999);
    if (tag.code != 0 || !dxf_detail::sameWord(tag, "SECTION"))
      throw Malformed{
          binary ? "byte " + std::to_string(tag.start) : "line " + std::to_string(tag.line - 1),
          "not a DXF file: it must start with a SECTION"};
    if (!reader.next(tag) || tag.code != 2)
      throw Malformed{reader.here(), "a section without its name"};
    if (!dxf_detail::sameWord(tag, "HEADER", true)) {
      const char* b = tag.value;
      const char* e = tag.value + tag.size;
      throw Malformed{
          binary ? "byte " + std::to_string(tag.begin) : "line " + std::to_string(tag.line),
          "no HEADER section (the first section is " + trimmed(std::string(b, e)).substr(0, 40) +
              ")"};
    }
    headerStart = reader.offset();
    headerStartLine = reader.line();
    reader.keep(kKeptHeader);
    if (!whole && (binary || !scanHeader(reader, versionAt, pageAt)))
      whole = true;  // a frame not found over the bytes: the tags say what is wrong
    if (whole) names.reserve(256);
    bool current = false;
    while (whole) {
      if (!reader.next(tag)) throw Malformed{reader.here(), "the file ends inside the HEADER"};
      if (tag.code == 0) {
        if (!dxf_detail::sameWord(tag, "ENDSEC"))
          throw Malformed{
              binary ? "byte " + std::to_string(tag.begin) : "line " + std::to_string(tag.line),
              "the HEADER ends without ENDSEC"};
        dxf_detail::copyTag(tag, binary, headerEnd);
        break;
      }
      if (tag.code == 9) {
        const char* b = tag.value;
        const char* e = tag.value + tag.size;
        while (b < e && (*b == ' ' || *b == '\t')) ++b;
        while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
        const std::size_t length = static_cast<std::size_t>(e - b);
        names.push_back({tag.begin + static_cast<std::size_t>(b - tag.value),
                         static_cast<std::uint32_t>(length), reader.offset(), reader.line()});
        current = true;
        wanted = nullptr;
        if (length == 8 && dxf_detail::sameWord(b, length, "$ACADVER", 8, true))
          wanted = &versionText, has = &hasVersion;
        else if (length == 12 && dxf_detail::sameWord(b, length, "$DWGCODEPAGE", 12, true))
          wanted = &pageText, has = &hasPage;
        if (wanted) *has = false;
        continue;
      }
      if (tag.code == 999) continue;
      if (!current)
        throw Malformed{
            binary ? "byte " + std::to_string(tag.start) : "line " + std::to_string(tag.line - 1),
            "a value before any header variable"};
      if (wanted) {
        wanted->assign(tag.value, tag.size);
        *has = true;
        wanted = nullptr;
      }
    }
    if (whole) {
      afterHeader = reader.offset();
      afterHeaderLine = reader.line();
    }
  } catch (const Malformed& m) {
    malformed(m);
  }
  if (!reader.takeKept(bytes, bytesBase, bytesSize)) names.clear();  // looked up in the file
  if (!whole) {
    // The value is the first tag after the name, as the whole read takes it.
    const std::pair<const dxf_detail::ScanName::Found*, std::string*> frame[] = {
        {&versionAt, &versionText}, {&pageAt, &pageText}};
    try {
      for (const auto& [at, text] : frame) {
        if (!at->after) continue;
        const std::vector<Tag> tags = valuesAt(*at);
        if (!tags.empty()) *text = tags.front().value;
        (text == &versionText ? hasVersion : hasPage) = !tags.empty();
      }
    } catch (const Malformed& m) {
      malformed(m);
    }
  }
  if (hasVersion) {
    version = upperAscii(trimmed(versionText));
    if (!knownVersion(version))
      raise(eBadDxfFile, path + ": version " + version.substr(0, 16) +
                             " is not one this library reads (AC1009 to AC1032)");
  }
  if (binary && (version == "AC1009") != (codeBytes == 1) && sawCodes)
    raise(eBadDxfFile, path + ": binary DXF whose group codes do not fit its version " + version);
  if (hasPage) codePage = trimmed(pageText);
}

// Finds the end of the HEADER, $ACADVER and $DWGCODEPAGE over the bytes, reading on as
// far as the ENDSEC; the tags of those two are checked. False when the bytes do not show
// the end (a file without it, or a HEADER too large to keep), with the reader where it was.
bool DxfDrawing::Impl::scanHeader(TagReader& reader, dxf_detail::ScanName::Found& versionAt,
                                  dxf_detail::ScanName::Found& pageAt) {
  scan = dxf_detail::HeaderScan(headerStart, headerStartLine);
  for (bool last = false;
       !scan.scan(reader.window(), reader.windowBase(), reader.windowSize(), last);) {
    if (last) return false;
    last = !reader.readMore();
    if (!reader.keepsAll()) return false;
  }
  dxf_detail::ScanName frame[] = {{"$ACADVER", 8, {}}, {"$DWGCODEPAGE", 12, {}}};
  for (dxf_detail::ScanName& name : frame)
    scan.find(reader.window(), reader.windowBase(), reader.windowSize(), name);
  afterHeader = scan.endAfter;
  afterHeaderCounted = false;
  const char* at = reader.window();
  const std::uint64_t base = reader.windowBase();
  headerEnd.code = 0;
  headerEnd.start = scan.endStart;
  headerEnd.begin = scan.endValue;
  headerEnd.end = scan.endAfter - 1 - scan.endCrlf;
  headerEnd.crlf = scan.endCrlf;
  headerEnd.value.assign(at + (headerEnd.begin - base), at + (headerEnd.end - base));
  headerEnd.codeText.assign(at + (headerEnd.start - base), scan.endCodeSize);
  // The last of each, as the whole read takes them; read once the bytes are kept.
  if (!frame[0].found.empty()) versionAt = frame[0].found.back();
  if (!frame[1].found.empty()) pageAt = frame[1].found.back();
  return true;
}

// The tags after a name the scan found. Most values are a few lines: only those bytes are
// copied for the reader, which goes on in the file for a longer one.
std::vector<Tag> DxfDrawing::Impl::valuesAt(const dxf_detail::ScanName::Found& at) {
  std::vector<Tag> tags;
  FileHolder file;
  TagReader reader =
      readerAt(at.after, at.line, file, std::min<std::uint64_t>(afterHeader, at.after + 256));
  valuesAfter(reader, tags);
  return tags;
}

// A HEADER read for what is asked is read again whole, as it is now, before a set.
void DxfDrawing::Impl::readWhole() {
  if (whole) return;
  Impl fresh;
  fresh.path = path;
  fresh.read(true);
  if (!(fresh.identity == identity))
    raise(eFileChanged, path + ": changed since it was read; open it again");
  *this = std::move(fresh);
}

void DxfDrawing::Impl::checkUnchanged() const {
  FileIdentity now;
  if (!identityOf(path, now, false) || !(now == identity))
    raise(eFileChanged, path + ": changed since it was read; open it again");
}

std::FILE* DxfDrawing::Impl::reopen(std::uint64_t offset) {
  std::FILE* f = openForReading();
  try {
    checkUnchanged();
  } catch (...) {
    std::fclose(f);
    throw;
  }
  if (!seekTo(f, offset)) {
    std::fclose(f);
    raise(eCantOpenFile, path + ": cannot read: " + std::strerror(errno));
  }
  return f;
}

// Bytes of the file from `offset` on: what the HEADER's read kept, then the file.
TagReader DxfDrawing::Impl::readerAt(std::uint64_t offset, std::uint64_t line, FileHolder& file,
                                     std::uint64_t end) {
  std::uint64_t from = offset;
  if (offset >= bytesBase && offset <= bytesBase + bytesSize)
    from = std::min(end, bytesBase + bytesSize);
  const std::size_t size = static_cast<std::size_t>(from - offset);
  dxf_detail::Bytes held(size);
  if (size) std::memcpy(held.data(), bytes.data() + (offset - bytesBase), size);
  return TagReader(std::move(held), size, 0, binary, codeBytes, offset, line, [this, from, &file] {
    file.f = reopen(from);
    return file.f;
  });
}

void DxfDrawing::Impl::readViewport() {
  if (viewportRead) return;
  checkUnchanged();  // even where the bytes read with the HEADER hold the entry
  FileHolder file;
  if (!afterHeaderCounted) {
    afterHeaderLine = headerEnd.line = scan.linesBefore(bytes.data(), bytesBase, afterHeader);
    afterHeaderCounted = true;
  }
  TagReader reader = readerAt(afterHeader, afterHeaderLine, file);
  RawTag tag;
  std::size_t count = 0;  // tags of the current entry, in viewport's first places
  // Sections as far as the TABLES, tables as far as the VPORT table, entries as far as
  // the first "*ACTIVE": nothing past it is read.
  enum {
    kOutside,
    kSectionName,
    kSkipSection,
    kTables,
    kTableName,
    kSkipTable,
    kVport
  } state = kOutside;
  bool inActive = false;
  const auto finish = [&] {
    viewportRead = true;
    viewport.resize(count);
    if (!viewportFound) viewport.clear();
  };
  using dxf_detail::sameWord;
  try {
    while (reader.next(tag)) {
      switch (state) {
        case kOutside:
          if (tag.code == 0 && sameWord(tag, "SECTION", true)) state = kSectionName;
          if (tag.code == 0 && sameWord(tag, "EOF", true)) return finish();
          break;
        case kSectionName:
          state = tag.code == 2 && sameWord(tag, "TABLES", true) ? kTables : kSkipSection;
          if (tag.code == 2 && (sameWord(tag, "ENTITIES", true) || sameWord(tag, "OBJECTS", true) ||
                                sameWord(tag, "BLOCKS", true)))
            return finish();  // the tables come before these: there are none
          break;
        case kSkipSection:
          if (tag.code == 0 && sameWord(tag, "ENDSEC", true)) state = kOutside;
          break;
        case kTables:
          if (tag.code == 0 && sameWord(tag, "TABLE", true)) state = kTableName;
          if (tag.code == 0 && sameWord(tag, "ENDSEC", true)) return finish();
          break;
        case kTableName:
          state = tag.code == 2 && sameWord(tag, "VPORT", true) ? kVport : kSkipTable;
          break;
        case kSkipTable:
          if (tag.code == 0 && sameWord(tag, "ENDTAB", true)) state = kTables;
          break;
        case kVport:
          if (tag.code == 0) {
            if (inActive || sameWord(tag, "ENDTAB", true)) return finish();
            count = 0;  // the next entry
            break;
          }
          // Each entry's tags go over the last one's, whose strings keep their room.
          if (count == viewport.size()) viewport.emplace_back();
          dxf_detail::copyTag(tag, binary, viewport[count++]);
          if (tag.code == 2 && sameWord(tag, "*ACTIVE", true)) inActive = viewportFound = true;
          break;
      }
    }
  } catch (const Malformed& m) {
    malformed(m);
  }
  finish();
}

// The tags after a "9 $NAME" as far as the next variable or the end of the HEADER.
void DxfDrawing::Impl::valuesAfter(TagReader& reader, std::vector<Tag>& tags) const {
  RawTag tag;
  while (reader.next(tag) && tag.code != 0 && tag.code != 9) {
    if (tag.code == 999) continue;
    tags.emplace_back();
    dxf_detail::copyTag(tag, binary, tags.back());
  }
}

const std::vector<Occurrence>& DxfDrawing::Impl::occurrences(const DxfVariable& v) {
  const auto found = header.find(&v);
  if (found != header.end()) return found->second;
  std::vector<Occurrence>& list = header[&v];
  try {
    if (!whole) {  // the HEADER's bytes are all kept; its names were not read
      dxf_detail::ScanName name{v.dxfName, std::strlen(v.dxfName), {}};
      scan.find(bytes.data(), bytesBase, bytesSize, name);
      for (const dxf_detail::ScanName::Found& f : name.found) list.push_back({valuesAt(f)});
      return list;
    }
    if (bytesSize > 0) {
      const std::size_t length = std::strlen(v.dxfName);
      for (std::size_t i = 0; i < names.size(); ++i) {
        const Name& n = names[i];
        if (n.size != length || !dxf_detail::sameWord(bytes.data() + (n.begin - bytesBase), n.size,
                                                      v.dxfName, length, true))
          continue;
        FileHolder file;
        TagReader reader = readerAt(n.after, n.line, file,
                                    i + 1 < names.size() ? names[i + 1].after : afterHeader);
        list.emplace_back();
        valuesAfter(reader, list.back().tags);
      }
      return list;
    }
    // A HEADER too large to keep: the file's again, from its start.
    FileHolder file;
    TagReader reader = readerAt(headerStart, headerStartLine, file);
    RawTag tag;
    std::vector<Tag>* current = nullptr;
    while (reader.next(tag) && tag.code != 0) {
      if (tag.code == 9) {
        current = nullptr;
        if (dxf_detail::sameWord(tag.value, tag.size, v.dxfName, std::strlen(v.dxfName), true))
          current = &list.emplace_back().tags;
      } else if (tag.code != 999 && current) {
        dxf_detail::copyTag(tag, binary, current->emplace_back());
      }
    }
  } catch (const Malformed& m) {
    header.erase(&v);
    malformed(m);
  }
  return list;
}

const std::vector<Tag>* DxfDrawing::Impl::tagsOf(const DxfVariable& v) {
  if (v.home == DxfHome::kHeader) {
    const std::vector<Occurrence>& list = occurrences(v);
    if (list.empty() || list.back().tags.empty()) return nullptr;
    return &list.back().tags;
  }
  if (v.home == DxfHome::kViewport) {
    readViewport();
    if (!viewportFound) return nullptr;
    for (const Tag& t : viewport)
      if (t.code == v.code) return &viewport;
    return nullptr;
  }
  return nullptr;
}

double DxfDrawing::Impl::numberOf(const Tag& tag) const {
  ValueKind kind = ValueKind::kText;
  double out = 0;
  dxf_detail::valueKind(tag.code, kind);
  if (!dxf_detail::parseNumber(tag, binary, kind, out))
    raise(eBadDxfFile, where(tag) + ": group code " + std::to_string(tag.code) + " needs a number");
  return out;
}

std::string DxfDrawing::Impl::where(const Tag& tag) const {
  return path + ": " +
         (binary ? "byte " + std::to_string(tag.begin) : "line " + std::to_string(tag.line));
}

// A value of an integer group code: a file may hold any text there.
long long DxfDrawing::Impl::wholeOf(const Tag& tag) const {
  const double d = numberOf(tag);
  if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != std::floor(d))
    raise(eBadDxfFile,
          where(tag) + ": group code " + std::to_string(tag.code) + " needs a whole number");
  return static_cast<long long>(d);
}

namespace {
const Tag* findCode(const std::vector<Tag>& tags, int code) {
  for (const Tag& t : tags)
    if (t.code == code) return &t;
  return nullptr;
}
bool isAngleCode(int code) {
  return code >= 50 && code <= 58;
}
}  // namespace

OdResBufPtr DxfDrawing::Impl::valueOf(const DxfVariable& v, const std::vector<Tag>& tags) const {
  // A header variable's value is its first tag, whatever code the file gives it.
  const Tag* first = v.home == DxfHome::kHeader ? &tags.front() : findCode(tags, v.code);
  OdResBufPtr rb;
  if (v.dims) {
    const int base = v.home == DxfHome::kHeader ? tags.front().code : v.code;
    double c[3] = {0, 0, 0};
    for (int i = 0; i < v.dims; ++i) {
      const Tag* t = findCode(tags, base + 10 * i);
      if (!t)
        raise(eBadDxfFile, path + ": " + name(v) + ": a point without its coordinate " +
                               std::to_string(base + 10 * i));
      c[i] = numberOf(*t);
    }
    rb = OdResBuf::newRb(v.resultType);
    if (v.resultType == OdResBufCode::kRtPoint2d)
      rb->setPoint2d(OdGePoint2d(c[0], c[1]));
    else
      rb->setPoint3d(OdGePoint3d(c[0], c[1], c[2]));
    return rb;
  }
  ValueKind kind = ValueKind::kText;
  dxf_detail::valueKind(first->code, kind);
  const bool textual = kind == ValueKind::kText || kind == ValueKind::kChunk;
  switch (v.resultType) {
    case OdResBufCode::kRtString:
    case OdResBufCode::kDxfObjectId:
      rb = OdResBuf::newRb(OdResBufCode::kRtString);
      rb->setString(textual ? OdString(text(*first)) : wide(trimmed(first->value)));
      return rb;
    case OdResBufCode::kRtDouble:
    case OdResBufCode::kRtAngle: {
      double d = numberOf(*first);
      if (v.resultType == OdResBufCode::kRtAngle && isAngleCode(first->code)) d = d * kPi / 180.0;
      rb = OdResBuf::newRb(v.resultType);
      rb->setDouble(d);
      return rb;
    }
    case OdResBufCode::kRtColor: {
      const long long index = wholeOf(*first);
      OdCmColor color;
      if (index == 256)
        color.setColorMethod(OdCmEntityColor::kByLayer);
      else if (index == 0)
        color.setColorMethod(OdCmEntityColor::kByBlock);
      else
        color.setColorIndex(static_cast<OdInt16>(index));
      rb = OdResBuf::newRb(OdResBufCode::kRtColor);
      rb->setColor(color);
      return rb;
    }
    default: {
      const long long n = wholeOf(*first);
      rb = OdResBuf::newRb(v.resultType);
      setWhole(*rb, v.resultType, n);
      return rb;
    }
  }
}

std::string DxfDrawing::Impl::encodeForCode(const DxfVariable& v, int code, const OdResBuf& value,
                                            int part, const std::string& old) const {
  ValueKind kind = ValueKind::kText;
  dxf_detail::valueKind(code, kind);
  const OdString who = v.name;
  std::string out;
  auto padded = [&](std::string s) {
    // Keep a right-aligned number right-aligned, as the file wrote it.
    if (!binary && !old.empty() && old.front() == ' ' && s.size() < old.size())
      s.insert(0, old.size() - s.size(), ' ');
    return s;
  };
  if (v.dims) {
    const OdGePoint3d p = value.getPoint3d();
    const double c[3] = {p.x, p.y, p.z};
    return padded(dxf_detail::encodeDouble(c[part], binary));
  }
  switch (kind) {
    case ValueKind::kText: {
      if (code == 5 || (code >= 320 && code <= 369) || (code >= 390 && code <= 399) ||
          (code >= 480 && code <= 481) || code == 105)
        throw OdError(eNotApplicable, who +
                                          L": the drawing refers to an object by handle here; "
                                          L"it is not set by value");
      std::wstring t = value.getString().str();
      for (wchar_t c : t)
        if (c < 0x20 || c == 0x7F)
          throw OdError_InvalidSysvarValue(who);  // a line break would split the tag
      return encodeText(t);
    }
    case ValueKind::kDouble: {
      double d = value.getDouble();
      if (value.restype() == OdResBufCode::kRtAngle || value.restype() == OdResBufCode::kRtOrient)
        if (isAngleCode(code)) d = d * 180.0 / kPi;
      if (!std::isfinite(d)) throw OdError_InvalidSysvarValue(who);
      return padded(dxf_detail::encodeDouble(d, binary));
    }
    default: {
      long long n = 0;
      if (value.restype() == OdResBufCode::kRtColor) {
        const OdCmColor& c = value.getColor();
        if (c.colorMethod() == OdCmEntityColor::kByLayer)
          n = 256;
        else if (c.colorMethod() == OdCmEntityColor::kByBlock)
          n = 0;
        else if (c.colorMethod() == OdCmEntityColor::kByACI)
          n = c.colorIndex();
        else
          throw OdError(eInvalidSysvarValue,
                        who +
                            L": the drawing keeps a colour index here (1..255, BYLAYER or "
                            L"BYBLOCK), not a true colour");
      } else {
        n = value.getInt32();
        if (value.restype() == OdResBufCode::kRtInt16) n = value.getInt16();
        if (value.restype() == OdResBufCode::kDxfInt8) n = value.getInt8();
        if (value.restype() == OdResBufCode::kDxfBool) n = value.getBool() ? 1 : 0;
      }
      long long lo = -32768, hi = 32767;
      if (kind == ValueKind::kBool) lo = 0, hi = binary ? 255 : 1;
      if (kind == ValueKind::kInt32) lo = INT32_MIN, hi = INT32_MAX;
      if (n < lo || n > hi)
        throw OdError_InvalidSysvarValue(who, static_cast<int>(lo), static_cast<int>(hi));
      return padded(dxf_detail::encodeInteger(n, kind, binary));
    }
  }
}

std::vector<std::pair<const Tag*, std::string>> DxfDrawing::Impl::replacements(
    const DxfVariable& v, const OdResBuf& value, const std::vector<Tag>& tags) const {
  std::vector<std::pair<const Tag*, std::string>> out;
  if (v.dims) {
    const int base = v.home == DxfHome::kHeader ? tags.front().code : v.code;
    for (int i = 0; i < v.dims; ++i) {
      const Tag* t = findCode(tags, base + 10 * i);
      if (t) out.emplace_back(t, encodeForCode(v, t->code, value, i, t->value));
    }
    return out;
  }
  const Tag* t = v.home == DxfHome::kHeader ? &tags.front() : findCode(tags, v.code);
  out.emplace_back(t, encodeForCode(v, t->code, value, 0, t->value));
  return out;
}

namespace {

// Takes the value in the form the variable is served in, or refuses it.
OdResBufPtr normalised(const DxfVariable& v, const OdResBuf& value) {
  const int t = value.restype();
  OdResBufPtr out = OdResBuf::newRb(v.resultType);
  const auto isInteger = [](int code) {
    return code == OdResBufCode::kRtInt16 || code == OdResBufCode::kRtInt32 ||
           code == OdResBufCode::kDxfInt8 || code == OdResBufCode::kDxfBool;
  };
  const auto integerOf = [&]() -> long long {
    if (t == OdResBufCode::kRtInt16) return value.getInt16();
    if (t == OdResBufCode::kDxfInt8) return value.getInt8();
    if (t == OdResBufCode::kDxfBool) return value.getBool() ? 1 : 0;
    return value.getInt32();
  };
  switch (v.resultType) {
    case OdResBufCode::kRtString:
    case OdResBufCode::kDxfObjectId:
      if (t != OdResBufCode::kRtString) return OdResBufPtr();
      out->setRestype(OdResBufCode::kRtString);
      out->setString(value.getString());
      return out;
    case OdResBufCode::kRtDouble:
    case OdResBufCode::kRtAngle:
      if (t == OdResBufCode::kRtDouble || t == OdResBufCode::kRtAngle ||
          t == OdResBufCode::kRtOrient)
        out->setDouble(value.getDouble());
      else if (isInteger(t))
        out->setDouble(static_cast<double>(integerOf()));
      else
        return OdResBufPtr();
      return out;
    case OdResBufCode::kRtPoint2d:
    case OdResBufCode::kRtPoint3d:
      if (t != OdResBufCode::kRtPoint2d && t != OdResBufCode::kRtPoint3d) return OdResBufPtr();
      if (v.dims == 2 && t == OdResBufCode::kRtPoint3d && value.getPoint3d().z != 0.0)
        throw OdError(eInvalidSysvarValue,
                      OdString(v.name) + L": the drawing keeps two coordinates here; z must be 0");
      out->setPoint3d(value.getPoint3d());
      return out;
    case OdResBufCode::kRtColor:
      if (t == OdResBufCode::kRtColor) {
        out->setColor(value.getColor());
      } else if (isInteger(t)) {
        OdCmColor c;
        const long long n = integerOf();
        if (n == 256)
          c.setColorMethod(OdCmEntityColor::kByLayer);
        else if (n == 0)
          c.setColorMethod(OdCmEntityColor::kByBlock);
        else if (n >= 1 && n <= 255)
          c.setColorIndex(static_cast<OdInt16>(n));
        else
          throw OdError_InvalidSysvarValue(v.name, 0, 256);
        out->setColor(c);
      } else {
        return OdResBufPtr();
      }
      return out;
    default: {
      long long n = 0;
      if (isInteger(t))
        n = integerOf();
      else if (t == OdResBufCode::kRtDouble && std::floor(value.getDouble()) == value.getDouble() &&
               std::fabs(value.getDouble()) < 1e9)
        n = static_cast<long long>(value.getDouble());
      else
        return OdResBufPtr();
      if (v.resultType == OdResBufCode::kDxfBool && (n < 0 || n > 1))
        throw OdError_InvalidSysvarValue(v.name, 0, 1);
      if (v.resultType == OdResBufCode::kDxfInt8 && (n < -128 || n > 127))
        throw OdError_InvalidSysvarValue(v.name, -128, 127);
      if (n < -32768 || n > 32767) throw OdError_InvalidSysvarValue(v.name, -32768, 32767);
      setWhole(*out, v.resultType, n);
      return out;
    }
  }
}

OdResBufPtr parseDefault(const DxfVariable& v) {
  const std::string text = v.defaultValue;
  if (text.empty() && v.resultType != OdResBufCode::kRtString) return OdResBufPtr();
  OdResBufPtr rb = OdResBuf::newRb(v.resultType);
  switch (v.resultType) {
    case OdResBufCode::kRtString:
    case OdResBufCode::kDxfObjectId:
      rb->setRestype(OdResBufCode::kRtString);
      rb->setString(wide(text));
      break;
    case OdResBufCode::kRtPoint2d:
    case OdResBufCode::kRtPoint3d: {
      double c[3] = {0, 0, 0};
      std::size_t at = 0;
      for (int i = 0; i < 3 && at <= text.size(); ++i) {
        const std::size_t comma = text.find(',', at);
        c[i] = std::strtod(text.substr(at, comma - at).c_str(), nullptr);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
      rb->setPoint3d(OdGePoint3d(c[0], c[1], c[2]));
      break;
    }
    case OdResBufCode::kRtDouble:
    case OdResBufCode::kRtAngle:
      rb->setDouble(std::strtod(text.c_str(), nullptr));
      break;
    default: {
      OdResBufPtr n = OdResBuf::newRb(OdResBufCode::kRtInt32);
      n->setInt32(std::atoi(text.c_str()));
      return normalised(v, *n);
    }
  }
  return rb;
}

}  // namespace

DxfDrawing::DxfDrawing() : m(new Impl) {}
DxfDrawing::~DxfDrawing() = default;

std::unique_ptr<DxfDrawing> DxfDrawing::open(const std::string& path, DxfRead read) {
  std::unique_ptr<DxfDrawing> d(new DxfDrawing);
  d->m->path = path;
  d->m->read(read == DxfRead::kWhole);
  return d;
}

const std::string& DxfDrawing::path() const {
  return m->path;
}
const std::string& DxfDrawing::version() const {
  return m->version;
}
bool DxfDrawing::binary() const {
  return m->binary;
}
bool DxfDrawing::modified() const {
  return !m->pending.empty();
}
void DxfDrawing::discard() {
  m->pending.clear();
}

bool DxfDrawing::holds(const DxfVariable& v) {
  if (v.home == DxfHome::kFile) return true;
  return m->tagsOf(v) != nullptr;
}

namespace {
std::string fileName(const std::string& path, bool folder) {
  const std::size_t slash = path.find_last_of(
#if defined(_WIN32)
      "/\\"
#else
      "/"
#endif
  );
  if (folder) return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

OdResBufPtr DxfDrawing::get(const DxfVariable& v) {
  const auto p = m->pending.find(&v);
  if (p != m->pending.end()) {
    const OdResBuf& held = *p->second;
    OdResBufPtr copy = OdResBuf::newRb(held.restype());
    copy->setInt32(held.getInt32());
    copy->setDouble(held.getDouble());
    copy->setString(held.getString());
    copy->setPoint3d(held.getPoint3d());
    copy->setColor(held.getColor());
    return copy;
  }
  if (v.home == DxfHome::kFile) {
    OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kRtString);
    std::string folder = fileName(m->path, true);
#if !defined(_WIN32)
    if (folder.empty() || folder.front() != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd)) folder = std::string(cwd) + "/" + folder;
    }
#endif
    rb->setString(wide(v.name == std::wstring(L"DWGNAME") ? fileName(m->path, false) : folder));
    return rb;
  }
  const std::vector<Tag>* tags = m->tagsOf(v);
  if (!tags)
    throw OdError(eNotApplicable, OdString(v.name) + L": not kept in this drawing (" +
                                      wide(m->path) + L", version " + wide(m->version) + L")");
  return m->valueOf(v, *tags);
}

void DxfDrawing::set(const DxfVariable& v, const OdResBuf& value) {
  if (v.home == DxfHome::kFile)
    throw OdError(eIsWriteProtected,
                  OdString(v.name) + L": the file's own name; rename the file instead");
  OdResBufPtr normal = normalised(v, value);
  if (normal.isNull()) return;  // a type the variable does not take is ignored, as by every setter
  m->readWhole();
  const std::vector<Tag>* tags = m->tagsOf(v);
  if (!tags) {
    if (v.home != DxfHome::kHeader || !m->kept(v))
      throw OdError(eNotApplicable, OdString(v.name) + L": version " + wide(m->version) +
                                        L" drawings do not keep it (" + wide(m->path) + L")");
  } else {
    // A value the file holds in a form that cannot be read (a wrong group code, text
    // where a number belongs) is not written over: its read says what is wrong.
    m->valueOf(v, *tags);
    m->replacements(v, *normal, *tags);  // refuses what the file's tags cannot hold
  }
  if (!tags)  // what an insertion would write, checked the same way
    for (int i = 0; i < std::max(1, v.dims); ++i)
      m->encodeForCode(v, v.code + 10 * i, *normal, i, "");
  m->pending[&v] = normal;
}

OdResBufPtr DxfDrawing::defaultValue(const DxfVariable& v) const {
  return parseDefault(v);
}

std::string DxfDrawing::location(const DxfVariable& v) {
  if (v.home == DxfHome::kFile)
    return v.name == std::wstring(L"DWGNAME") ? "the file's name" : "the file's folder";
  const std::vector<Tag>* tags = m->tagsOf(v);
  std::string where = v.home == DxfHome::kHeader ? std::string("HEADER ") + v.dxfName
                                                 : std::string("VPORT table, entry *ACTIVE");
  where += ", group code" + std::string(v.dims ? "s " : " ");
  for (int i = 0; i < std::max(1, v.dims); ++i)
    where +=
        (i ? "/" : "") +
        std::to_string((tags && v.home == DxfHome::kHeader ? tags->front().code : v.code) + 10 * i);
  if (!tags) return where + " (not in this file, version " + m->version + ")";
  const Tag* t = v.home == DxfHome::kHeader ? &tags->front() : findCode(*tags, v.code);
  return where +
         (m->binary ? ", byte " + std::to_string(t->begin) : ", line " + std::to_string(t->line));
}

namespace {

struct Patch {
  std::uint64_t begin, end;
  std::string bytes;     // what goes there
  std::string expected;  // what the file held there when read
};

class TempFile {
 public:
  explicit TempFile(const std::string& target) {
#if defined(_WIN32)
    m_path = target + ".sysvars-" + std::to_string(_getpid());
    m_file = std::fopen(m_path.c_str(), "wbx");
#else
    m_path = target + ".sysvars-XXXXXX";
    const int fd = ::mkstemp(&m_path[0]);
    m_file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && !m_file) ::close(fd);
#endif
    if (!m_file) m_path.clear();
  }
  ~TempFile() {
    if (m_file) std::fclose(m_file);
    if (!m_path.empty()) std::remove(m_path.c_str());
  }
  std::FILE* file() const {
    return m_file;
  }
  const std::string& path() const {
    return m_path;
  }
  bool close() {
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    return ok;
  }
  void keep() {
    m_path.clear();
  }

 private:
  std::string m_path;
  std::FILE* m_file = nullptr;
};

}  // namespace

void DxfDrawing::save() {
  if (m->pending.empty()) return;
  const std::string& path = m->path;
  std::vector<Patch> patches;
  std::string inserted;
  for (const auto& [v, value] : m->pending) {
    const std::vector<Tag>* tags = m->tagsOf(*v);
    if (tags) {
      std::vector<const std::vector<Tag>*> all{tags};
      if (v->home == DxfHome::kHeader) {  // a name written twice gets the value twice
        all.clear();
        for (const Occurrence& o : m->occurrences(*v))
          if (!o.tags.empty()) all.push_back(&o.tags);
      }
      for (const std::vector<Tag>* each : all)
        for (const auto& [tag, bytes] : m->replacements(*v, *value, *each))
          patches.push_back({tag->begin, tag->end, bytes, tag->value});
      continue;
    }
    const Tag& end = m->headerEnd;
    const int width = m->binary ? 0 : static_cast<int>(end.codeText.size());
    inserted += dxf_detail::encodeTag(9, v->dxfName, m->binary, m->codeBytes, width, end.crlf);
    for (int i = 0; i < std::max(1, v->dims); ++i)
      inserted += dxf_detail::encodeTag(v->code + 10 * i,
                                        m->encodeForCode(*v, v->code + 10 * i, *value, i, ""),
                                        m->binary, m->codeBytes, width, end.crlf);
  }
  if (!inserted.empty()) {
    // New header variables go last in the HEADER, before its ENDSEC.
    patches.push_back({m->headerEnd.start, m->headerEnd.start, inserted, ""});
  }
  std::sort(patches.begin(), patches.end(),
            [](const Patch& a, const Patch& b) { return a.begin < b.begin; });

  FileIdentity before;
  if (!identityOf(path, before, false) || !(before == m->identity))
    raise(eFileChanged, path + ": changed since it was read; not written");
#if !defined(_WIN32)
  if (!(before.mode & S_IWUSR)) raise(eFileWriteError, path + ": read-only; not written");
#endif
  std::FILE* in = m->openForReading();
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{in};
  TempFile out(path);
  if (!out.file())
    raise(eFileWriteError, path + ": cannot write beside it: " + std::strerror(errno));

  // One pass: large blocks copied as they are, each patch's old bytes checked and replaced.
  std::vector<char> block(1 << 20);
  std::uint64_t at = 0;
  auto copy = [&](std::uint64_t upTo) {
    while (at < upTo) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), upTo - at));
      if (std::fread(block.data(), 1, n, in) != n)
        raise(eFileChanged, path + ": shorter than when it was read; not written");
      if (std::fwrite(block.data(), 1, n, out.file()) != n)
        raise(eFileWriteError, path + ": cannot write beside it: " + std::strerror(errno));
      at += n;
    }
  };
  for (const Patch& p : patches) {
    copy(p.begin);
    std::string old(static_cast<std::size_t>(p.end - p.begin), '\0');
    if (!old.empty() && std::fread(&old[0], 1, old.size(), in) != old.size())
      raise(eFileChanged, path + ": shorter than when it was read; not written");
    if (old != p.expected) raise(eFileChanged, path + ": changed since it was read; not written");
    at = p.end;
    if (std::fwrite(p.bytes.data(), 1, p.bytes.size(), out.file()) != p.bytes.size())
      raise(eFileWriteError, path + ": cannot write beside it: " + std::strerror(errno));
  }
  copy(m->identity.size);
  if (std::fgetc(in) != EOF)
    raise(eFileChanged, path + ": longer than when it was read; not written");
  if (std::fflush(out.file()) != 0)
    raise(eFileWriteError, path + ": cannot write beside it: " + std::strerror(errno));
#if defined(_WIN32)
  const bool synced = _commit(_fileno(out.file())) == 0;
#else
  const int fd = fileno(out.file());
  const bool synced = ::fsync(fd) == 0;
  // The owner and mode stay as they were; a copy that cannot keep them is not put in place.
  if (::fchmod(fd, before.mode & 07777) != 0 ||
      (::fchown(fd, static_cast<uid_t>(before.uid), static_cast<gid_t>(before.gid)) != 0 &&
       (static_cast<long>(::geteuid()) != before.uid ||
        static_cast<long>(::getegid()) != before.gid)))
    raise(eFileWriteError,
          path + ": cannot give the new copy the file's owner and mode; not written");
#endif
  if (!synced) raise(eFileWriteError, path + ": cannot sync the new copy: " + std::strerror(errno));
  if (!out.close())
    raise(eFileWriteError, path + ": cannot write beside it: " + std::strerror(errno));
  FileIdentity now;
  if (!identityOf(path, now, false) || !(now == m->identity))
    raise(eFileChanged, path + ": changed while it was written; not written");
#if defined(_WIN32)
  if (!MoveFileExA(out.path().c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    raise(eFileWriteError, path + ": cannot replace the file");
#else
  if (std::rename(out.path().c_str(), path.c_str()) != 0)
    raise(eFileWriteError, path + ": cannot replace the file: " + std::strerror(errno));
  const std::string folder = fileName(path, true);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);  // the rename itself survives a power loss
    ::close(dir);
  }
#endif
  out.keep();
  // The file now holds the values; read where they sit again.
  std::unique_ptr<Impl> fresh(new Impl);
  fresh->path = path;
  fresh->read(true);
  m = std::move(fresh);
}
