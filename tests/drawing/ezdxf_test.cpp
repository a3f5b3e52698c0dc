// A second opinion from ezdxf (Debian's python3-ezdxf), a DXF library no one here wrote:
// the drawings it writes, in every version it writes, are read with the values it reads
// back itself; the drawings changed here are read back by it with the new values, the
// other values as before, and pass its audit.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "drawing/DxfDrawing.h"
#include "drawing/OdCharConv.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Prefers the system interpreter at /usr/bin/python3, where the distribution package installs
// ezdxf; otherwise the shell that popen starts finds python3 on the PATH.
std::string python() {
  return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";  // Debian's, with ezdxf
}

// Runs the command through the shell and collects everything it writes to standard output into
// out. It returns pclose's wait status, so 0 means the command exited with status 0, and -1 means
// the pipe could not be opened. Standard error is captured only when the command itself redirects
// it with 2>&1.
int run(const std::string& command, std::string& out) {
  out.clear();
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the child. Returning its status, rather than the bytes read, is what lets
  // callers tell a failing script from one that merely printed nothing.
  return ::pclose(p);
}

// Wraps s in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's/x arrives as 'it'\''s/x'. The shell then passes it as one word with no
// expansion.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The value as ezdxf's JSON gives it, from what the library serves.
json served(const DxfVariable& v, const OdResBuf& rb, int code) {
  // Puts a value the library holds into the JSON shape the ezdxf script reports for the same
  // variable, so the two can be compared with same(). The branch depends on the variable's result
  // type and, for angles, also on the DXF group code.
  switch (v.resultType) {
    case 5005:
    case 330:
      // Text goes out as UTF-8, the encoding JSON strings carry.
      return odToUtf8(rb.getString().str());
    case 5001:
      return rb.getDouble();
    case 5004:
      // Group codes 50 to 58 are converted from radians to degrees, so π/2 becomes 90. Other codes
      // of this type pass through unchanged.
      return code >= 50 && code <= 58 ? rb.getDouble() * 180.0 / M_PI : rb.getDouble();
    case 5002:
    case 5009: {
      const OdGePoint3d p = rb.getPoint3d();
      json a = json::array({p.x, p.y});
      // Points are two numbers unless the variable is declared three-dimensional or lives in the
      // viewport record; in those cases a z is added too.
      if (v.dims == 3 || v.home == DxfHome::kViewport) a.push_back(p.z);
      return a;
    }
    case 5011: {
      const OdCmColor& c = rb.getColor();
      // A colour by layer is reported as index 256 and a colour by block as 0. Any other colour
      // gives its own index.
      return c.colorMethod() == OdCmEntityColor::kByLayer   ? 256
             : c.colorMethod() == OdCmEntityColor::kByBlock ? 0
                                                            : c.colorIndex();
    }
    case 280:
      return rb.getInt8();
    case 290:
      return rb.getBool() ? 1 : 0;
    default:
      // Every result type not listed above is read as a 16-bit integer.
      return rb.getInt16();
  }
}

// Compares arrays element by element and numbers within a relative tolerance of 1e-9 of b, floored
// at an absolute 1e-9. So 1000.0000005 matches 1000, but 1e-8 does not match 0. Anything else must
// match exactly, type included, so a string never equals a number.
bool same(const json& a, const json& b) {
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_number() && b.is_number())
    return std::fabs(a.get<double>() - b.get<double>()) <=
           1e-9 * std::max(1.0, std::fabs(b.get<double>()));
  return a == b;
}

class EzdxfTest : public DrawingTest {
 protected:
  // Skips the whole fixture when ezdxf cannot be imported. Otherwise it has the script write its
  // drawings into a fresh directory named after the process id, and keeps the JSON manifest the
  // script prints: one entry per file with its version and the header and viewport values ezdxf
  // read back.
  void SetUp() override {
    DrawingTest::SetUp();
    std::string out;
    if (run(python() + " -c 'import ezdxf' 2>&1", out) != 0)
      GTEST_SKIP() << "python3-ezdxf cannot be imported (" << out
                   << "); scripts/setup-debian.sh installs it";
    dir = fs::temp_directory_path() / ("sysvars-ezdxf-" + std::to_string(::getpid()));
    // Removing first clears anything a previous process with the same id left behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(run(python() + " " + SYSVARS_EZDXF_SCRIPT + " write " + quoted(dir.string()), out), 0)
        << out;
    // json::parse throws on output that is not JSON, which fails the set-up instead of leaving an
    // empty manifest.
    manifest = json::parse(out);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
    DrawingTest::TearDown();
  }

  fs::path dir;
  json manifest;
};

TEST_F(EzdxfTest, DrawingsEzdxfWritesAreReadWithItsValues) {
  std::size_t count = 0;
  const DxfVariable* table = dxfVariables(count);
  // At least eight drawings are expected, so a script that writes too few versions fails here
  // instead of passing on little.
  ASSERT_GE(manifest.size(), 8u);
  for (const auto& [file, expected] : manifest.items()) {
    SCOPED_TRACE(file);
    std::unique_ptr<DxfDrawing> d = DxfDrawing::open((dir / file).string());
    EXPECT_EQ(d->version(), expected["version"]);
    std::size_t compared = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const DxfVariable& v = table[i];
      // Variables kept by the file itself, rather than in the header or the viewport table, have
      // no entry in the manifest.
      if (v.home == DxfHome::kFile) continue;
      // Header variables are keyed by their DXF name and viewport ones by their group code as
      // text.
      const std::string key = v.home == DxfHome::kHeader ? v.dxfName : std::to_string(v.code);
      const json& where = expected[v.home == DxfHome::kHeader ? "header" : "viewport"];
      const std::string n = odToUtf8(v.name);
      // A variable ezdxf did not find must not be reported as present here either.
      if (!where.contains(key)) {
        EXPECT_FALSE(d->holds(v)) << n << ": ezdxf finds no " << key;
        continue;
      }
      ASSERT_TRUE(d->holds(v)) << n << ": ezdxf reads " << where[key];
      const json mine = served(v, *d->get(v), v.code);
      EXPECT_TRUE(same(mine, where[key]))
          << n << ": " << mine << " here, " << where[key] << " by ezdxf";
      ++compared;
    }
    // More than a hundred comparisons per file catch a run that compares almost nothing, for
    // example when the keys stop matching and every variable takes the absent branch.
    EXPECT_GT(compared, 100u);
  }
}

TEST_F(EzdxfTest, DrawingsChangedHereAreReadByEzdxfWithTheNewValuesAndPassItsAudit) {
  std::size_t count = 0;
  const DxfVariable* table = dxfVariables(count);
  for (const auto& [file, before] : manifest.items()) {
    SCOPED_TRACE(file);
    const std::string path = (dir / file).string();
    std::unique_ptr<DxfDrawing> d = DxfDrawing::open(path);
    json expected = json::object();
    // Sets a value through the library and records what ezdxf should read back under key.
    // dxfVariable's result is dereferenced unchecked, so name must be in the table.
    auto set = [&](const OdChar* name, OdResBufPtr value, const std::string& key, json now) {
      const DxfVariable& v = *dxfVariable(name);
      d->set(v, *value);
      expected[key] = now;
    };
    OdResBufPtr real = OdResBuf::newRb(5001);
    real->setDouble(0.5);
    set(L"LTSCALE", real, "$LTSCALE", 0.5);
    OdResBufPtr layer = OdResBuf::newRb(5005);
    layer->setString(L"0");
    set(L"CLAYER", layer, "$CLAYER", "0");
    OdResBufPtr on = OdResBuf::newRb(5003);
    on->setInt16(1);
    set(L"GRIDMODE", on, "VPORT:76", 1);
    OdResBufPtr name = OdResBuf::newRb(5005);
    name->setString(L"Stra\u00dfe \u03a9");
    // Versions compare as strings of equal length, so PROJECTNAME is set only from AC1018 on.
    if (d->version() >= "AC1018")
      set(L"PROJECTNAME", name, "$PROJECTNAME", odToUtf8(name->getString().str()));
    // A variable the version has and ezdxf did not write is inserted.
    for (std::size_t i = 0; i < count; ++i) {
      const DxfVariable& v = table[i];
      // Looks for the first header variable that this version has, the drawing lacks, and that has
      // no dimensions, i.e. is not a point.
      if (v.home != DxfHome::kHeader || d->version() < v.since || d->holds(v) || v.dims) continue;
      OdResBufPtr value = d->defaultValue(v);
      // Variables without a default, and those with group codes of 320 or above, are passed over.
      if (value.isNull() || v.code >= 320) continue;
      d->set(v, *value);
      expected[v.dxfName] = served(v, *value, v.code);
      // One inserted variable is enough.
      break;
    }
    // Values not set stay as ezdxf read them.
    for (const char* kept : {"$DIMSCALE", "$EXTMIN", "$LIMMAX", "$ORTHOMODE"})
      expected[kept] = before["header"][kept];
    d->save();
    std::string out;
    // The check must exit with 0; its output, standard error included, is shown when it does not.
    EXPECT_EQ(run(python() + " " + SYSVARS_EZDXF_SCRIPT + " check " + quoted(path) + " " +
                      quoted(expected.dump()) + " 2>&1",
                  out),
              0)
        << out;
  }
}

}  // namespace
