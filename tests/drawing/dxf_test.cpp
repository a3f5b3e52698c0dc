// Drawing variables in DXF files: read by name through the library's dictionary, set with
// every other byte kept, and bad files refused without a byte written.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "drawing/DxfDrawing.h"
#include "drawing/DxfFiles.h"  // the tests' own
#include "drawing/OdCharConv.h"
#include "support/Fixtures.h"

namespace fs = std::filesystem;
using dxftest::Tags;

namespace {

// Each test gets its own folder, named by process id and test name, so entries() counts only what
// that test made.
class DxfTest : public DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    dir = fs::temp_directory_path() /
          ("sysvars-dxf-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing the folder first clears anything left by an earlier run with the same pid and name.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    // Write permission is given back before removal because one test leaves the folder at 0555;
    // the error_code overloads keep TearDown from throwing.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
    DrawingTest::TearDown();
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    fs::path p = dir / name;
    dxftest::write(p, bytes);
    return p;
  }
  // A bad file makes readDxfFile throw an OdError, which the tests catch; a kAsked read is
  // expected to report a fault in a variable's tags only when that variable is asked for.
  static OdDbDatabasePtr open(const fs::path& p, DxfRead read = DxfRead::kWhole) {
    OdDbDatabasePtr db = OdDbDatabase::createObject();
    db->readDxfFile(p.string(), read);
    return db;
  }
  static std::string message(const OdError& e) { return odToUtf8(e.description().str()); }
  // Files in the folder besides the drawings the test made: leftovers of a write.
  std::size_t entries() const {
    // The count includes the drawings themselves, so any file a save leaves behind shows up as one
    // more than the test made.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  fs::path dir;
};

// INSUNITS keeps its value padded to six characters so that a save can be checked to keep the
// padding, and ANGBASE is 90 in degrees, which the library serves as pi/2.
const Tags kHeader{{9, "$LTSCALE"}, {40, "2.5"},       {9, "$INSUNITS"}, {70, "     4"},
                   {9, "$CLAYER"},  {8, "Walls"},      {9, "$EXTMIN"},   {10, "1.0"},
                   {20, "2.0"},     {30, "3.0"},       {9, "$LIMMAX"},   {10, "420.0"},
                   {20, "297.0"},   {9, "$ORTHOMODE"}, {70, "0"},        {9, "$ANGBASE"},
                   {50, "90.0"},    {9, "$CECOLOR"},   {62, "256"},      {9, "$MEASUREMENT"},
                   {70, "1"}};

TEST_F(DxfTest, VariablesAreServedByNameInAsciiAndBinaryDrawings) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Tags r2000 = dxftest::drawing("AC1015", kHeader);
  const Tags r12 = dxftest::drawing("AC1009", kHeader);
  // The same tags are written four ways: LF with codes padded to width 3, CRLF with no padding,
  // binary with two-byte codes, and R12 binary with one-byte codes.
  const Case cases[] = {{"lf.dxf", dxftest::ascii(r2000)},
                        {"crlf.dxf", dxftest::ascii(r2000, "\r\n", 0)},
                        {"binary.dxf", dxftest::binary(r2000, false)},
                        {"binary-r12.dxf", dxftest::binary(r12, true)}};
  for (const Case& c : cases)
    for (const DxfRead read : {DxfRead::kWhole, DxfRead::kAsked}) {
      SCOPED_TRACE(std::string(c.name) + (read == DxfRead::kAsked ? " asked" : " whole"));
      OdDbDatabasePtr db = open(file(c.name, c.bytes), read);
      EXPECT_EQ(odDbGetSysVar(db.get(), L"LTSCALE")->getDouble(), 2.5);
      OdResBufPtr insunits = odDbGetSysVar(db.get(), L"INSUNITS");
      // INSUNITS is checked for its result type as well as its value, since the file only holds it
      // as padded text under code 70.
      EXPECT_EQ(insunits->restype(), 5003);
      EXPECT_EQ(insunits->getInt16(), 4);
      EXPECT_EQ(odDbGetSysVar(db.get(), L"CLAYER")->getString(), L"Walls");
      const OdGePoint3d extmin = odDbGetSysVar(db.get(), L"EXTMIN")->getPoint3d();
      EXPECT_EQ(extmin.z, 3.0);
      EXPECT_EQ(odDbGetSysVar(db.get(), L"LIMMAX")->getPoint2d().y, 297.0);
      EXPECT_NEAR(odDbGetSysVar(db.get(), L"ANGBASE")->getDouble(), M_PI / 2,
                  1e-12);  // degrees in the file
      EXPECT_EQ(odDbGetSysVar(db.get(), L"CECOLOR")->getColor().colorMethod(),
                OdCmEntityColor::kByLayer);
      // VIEWSIZE and GRIDMODE come from the *ACTIVE entry's 40 and 76, never from *OTHER's 76 of
      // 0.
      EXPECT_EQ(odDbGetSysVar(db.get(), L"VIEWSIZE")->getDouble(), 9.0);  // the *ACTIVE entry's
      EXPECT_EQ(odDbGetSysVar(db.get(), L"GRIDMODE")->getInt16(), 1);
      // DWGNAME is no tag in the file; it follows the name the drawing was opened under.
      EXPECT_EQ(odDbGetSysVar(db.get(), L"DWGNAME")->getString(), odFromUtf8(c.name));
    }
}

TEST_F(DxfTest, AVariableTheFileDoesNotHoldIsNotKeptNamingTheVersion) {
  OdDbDatabasePtr db = open(file("a.dxf", dxftest::ascii(dxftest::drawing("AC1009", kHeader))));
  try {
    // DIMSCALE is not in kHeader, so the get must throw rather than serve a default.
    odDbGetSysVar(db.get(), L"DIMSCALE");
    FAIL() << "a value was made up";
  } catch (const OdError& e) {
    EXPECT_EQ(e.code(), eNotApplicable);
    EXPECT_NE(message(e).find("not kept in this drawing"), std::string::npos) << message(e);
    EXPECT_NE(message(e).find("AC1009"), std::string::npos) << message(e);
  }
  // Without a file, only the library's own three have a value.
  OdDbDatabasePtr memory = OdDbDatabase::createObject();
  // A database with no file serves ORTHOMODE yet throws for LTSCALE.
  EXPECT_EQ(odDbGetSysVar(memory.get(), L"ORTHOMODE")->getInt16(), 0);
  EXPECT_THROW(odDbGetSysVar(memory.get(), L"LTSCALE"), OdError);
}

// A dump skips what keptWithoutFile() denies: it must name exactly what a database
// without a file serves.
TEST_F(DxfTest, WhatIsKeptWithoutAFileIsWhatADatabaseWithoutOneServes) {
  OdDbDatabasePtr memory = OdDbDatabase::createObject();
  std::size_t count = 0;
  const DxfVariable* all = dxfVariables(count);
  for (std::size_t i = 0; i < count; ++i) {
    bool served = true;
    try {
      // A variable counts as served only when the get neither throws nor returns null.
      served = !odDbGetSysVar(memory.get(), all[i].name).isNull();
    } catch (const OdError&) {
      served = false;
    }
    EXPECT_EQ(keptWithoutFile(all[i].name), served) << odToUtf8(all[i].name);
  }
  // GRIPSIZE is not in the drawing table at all, and keptWithoutFile must still answer false.
  EXPECT_FALSE(keptWithoutFile(L"GRIPSIZE"));  // no drawing variable at all
}

TEST_F(DxfTest, ASetChangesOnlyTheValuesBytesAndSeveralSetsAreOneWrite) {
  const Tags r2000 = dxftest::drawing("AC1015", kHeader);
  for (const std::string eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol.size());
    const std::string before = dxftest::ascii(r2000, eol);
    const fs::path p = file("a.dxf", before);
    ::chmod(p.c_str(), 0640);
    OdDbDatabasePtr db = open(p);
    struct stat old {};
    ::stat(p.c_str(), &old);
    odDbSetSysVar(db.get(), L"LTSCALE", makeDouble(5001, 1.0).get());
    odDbSetSysVar(db.get(), L"INSUNITS", makeInt(5003, 6).get());
    OdResBufPtr layer = OdResBuf::newRb(5005);
    layer->setString(L"Doors");
    odDbSetSysVar(db.get(), L"CLAYER", layer.get());
    odDbSetSysVar(db.get(), L"GRIDMODE", makeInt(5003, 0).get());
    // A set only queues its value: the file must be unchanged until save() is called.
    EXPECT_EQ(dxftest::read(p), before) << "written before save";
    // A get after a set returns the queued value, not the one in the file.
    EXPECT_EQ(odDbGetSysVar(db.get(), L"LTSCALE")->getDouble(), 1.0);  // the queued value
    db->dxfFile()->save();

    std::string expected = before;
    auto replace = [&](const std::string& from, const std::string& to) {
      const std::size_t at = expected.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      expected.replace(at, from.size(), to);
    };
    // Each search includes the surrounding line ends, so it matches a whole value line; "2.5"
    // occurs once, as LTSCALE's value.
    replace(eol + "2.5" + eol, eol + "1.0" + eol);
    // The new value keeps the old field's six characters, "     6", so the padding survives.
    replace(eol + "     4" + eol, eol + "     6" + eol);  // its padding kept
    replace(eol + "Walls" + eol, eol + "Doors" + eol);
    // The match starts at *ACTIVE so that only that entry's 76 changes from 1 to 0; *OTHER's own
    // 76 of 0 is left as it was.
    replace("*ACTIVE" + eol + " 12" + eol + "5.0" + eol + " 22" + eol + "4.0" + eol + " 40" + eol +
                "9.0" + eol + " 75" + eol + "0" + eol + " 76" + eol + "1",
            "*ACTIVE" + eol + " 12" + eol + "5.0" + eol + " 22" + eol + "4.0" + eol + " 40" + eol +
                "9.0" + eol + " 75" + eol + "0" + eol + " 76" + eol + "0");
    EXPECT_EQ(dxftest::read(p), expected);
    struct stat now {};
    ::stat(p.c_str(), &now);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_uid, old.st_uid);
    // Only a.dxf may be in the folder: a save must leave no copy or temporary file.
    EXPECT_EQ(entries(), 1u) << "a copy was left beside the drawing";
    EXPECT_FALSE(db->dxfFile()->modified());
    // Reopening checks that the written value reads back through the file's own row lookup.
    EXPECT_EQ(open(p)->dxfFile()->get(*dxfVariable(L"INSUNITS"))->getInt16(), 6);
    // The drawing is removed so that the second line ending starts from a folder holding only what
    // it writes.
    fs::remove(p);
  }
}

TEST_F(DxfTest, BinaryDrawingsAreWrittenInTheirOwnForm) {
  for (const bool r12 : {true, false}) {
    SCOPED_TRACE(r12);
    const Tags tags = dxftest::drawing(r12 ? "AC1009" : "AC1015", kHeader);
    const fs::path p = file("b.dxf", dxftest::binary(tags, r12));
    OdDbDatabasePtr db = open(p);
    odDbSetSysVar(db.get(), L"LTSCALE", makeDouble(5001, 0.25).get());
    OdResBufPtr layer = OdResBuf::newRb(5005);
    // The new layer name is longer than "Walls", so every byte after it moves, and the whole file
    // must still match a fresh encoding of the changed tags.
    layer->setString(L"A-much-longer-layer-name");
    odDbSetSysVar(db.get(), L"CLAYER", layer.get());
    db->dxfFile()->save();
    Tags changed = tags;
    // Of the tags, only LTSCALE has 40 "2.5" (the viewport's 40 is "9.0") and only CLAYER has 8
    // "Walls" (the LINE is on layer "0").
    for (auto& [code, value] : changed) {
      if (code == 40 && value == "2.5") value = "0.25";
      if (code == 8 && value == "Walls") value = "A-much-longer-layer-name";
    }
    EXPECT_EQ(dxftest::read(p), dxftest::binary(changed, r12));
  }
}

TEST_F(DxfTest, AMissingHeaderVariableIsInsertedOnlyWhereTheVersionHasIt) {
  const std::string before = dxftest::ascii(dxftest::drawing("AC1015", kHeader));
  const fs::path p = file("a.dxf", before);
  OdDbDatabasePtr db = open(p);
  // DIMSCALE is absent from the file but exists in AC1015, so the set must add it.
  odDbSetSysVar(db.get(), L"DIMSCALE", makeDouble(5001, 48.0).get());  // R12 has it too
  db->dxfFile()->save();
  std::string expected = before;
  // The first "  0\nENDSEC\n" closes the HEADER, so the new name and value are expected as its
  // last variable, with width-3 codes and the value written as "48.0".
  expected.insert(expected.find("  0\nENDSEC\n"), "  9\n$DIMSCALE\n 40\n48.0\n");
  EXPECT_EQ(dxftest::read(p), expected);
  EXPECT_EQ(open(p)->dxfFile()->get(*dxfVariable(L"DIMSCALE"))->getDouble(), 48.0);

  const fs::path old = file("r12.dxf", dxftest::ascii(dxftest::drawing("AC1009", kHeader)));
  OdDbDatabasePtr r12 = open(old);
  try {
    // PSTYLEMODE does not exist in AC1009: the set throws eNotApplicable naming the version, and
    // nothing is queued.
    odDbSetSysVar(r12.get(), L"PSTYLEMODE", makeInt(5003, 0).get());
    FAIL() << "PSTYLEMODE was set in an AC1009 drawing";
  } catch (const OdError& e) {
    EXPECT_EQ(e.code(), eNotApplicable);
    EXPECT_NE(message(e).find("AC1009"), std::string::npos) << message(e);
  }
  EXPECT_FALSE(r12->dxfFile()->modified());
}

TEST_F(DxfTest, RefusedValuesQueueNothing) {
  OdDbDatabasePtr db = open(file("a.dxf", dxftest::ascii(dxftest::drawing("AC1015", kHeader))));
  // Each set below is refused, and none may leave a queued change behind (checked after the last
  // one).
  EXPECT_THROW(odDbSetSysVar(db.get(), L"ORTHOMODE", makeInt(5003, 2).get()),
               OdError_InvalidSysvarValue);
  OdResBufPtr broken = OdResBuf::newRb(5005);
  // A value holding a line break would break the line structure of an ASCII file.
  broken->setString(L"two\nlines");
  EXPECT_THROW(odDbSetSysVar(db.get(), L"CLAYER", broken.get()), OdError_InvalidSysvarValue);
  EXPECT_THROW(odDbSetSysVar(db.get(), L"LTSCALE", makeDouble(5001, NAN).get()),
               OdError_InvalidSysvarValue);
  // An RGB colour is refused for CECOLOR.
  OdResBufPtr trueColour = OdResBuf::newRb(5011);
  OdCmColor rgb;
  rgb.setRGB(1, 2, 3);
  trueColour->setColor(rgb);
  EXPECT_THROW(odDbSetSysVar(db.get(), L"CECOLOR", trueColour.get()), OdError);
  // DWGNAME comes from the file's name, so setting it is refused.
  EXPECT_THROW(odDbSetSysVar(db.get(), L"DWGNAME", broken.get()), OdError);
  EXPECT_FALSE(db->dxfFile()->modified());
  // ORTHOMODE from the file is the one the library's rule and the host see.
  odDbSetSysVar(db.get(), L"ORTHOMODE", makeInt(5003, 1).get());
  EXPECT_EQ(odDbGetSysVar(db.get(), L"ORTHOMODE")->getInt16(), 1);
}

TEST_F(DxfTest, TextIsDecodedByCodePageBeforeAC1021AndAsUtf8After) {
  // Before AC1021 the code page named by $DWGCODEPAGE decodes raw bytes, and \U+ escapes are read
  // as the characters they name, as the expected string shows.
  const Tags old = dxftest::drawing(
      "AC1015", {{9, "$DWGCODEPAGE"}, {3, "ANSI_1252"}, {9, "$CLAYER"}, {8, "Caf\xE9 \\U+0394"}});
  OdDbDatabasePtr db = open(file("old.dxf", dxftest::ascii(old)));
  EXPECT_EQ(odDbGetSysVar(db.get(), L"CLAYER")->getString(), L"Caf\u00e9 \u0394");
  // Written back as the older versions write what their code page lacks.
  OdResBufPtr layer = OdResBuf::newRb(5005);
  // Both characters are expected back as uppercase \U+ escapes, the é as well as the Δ.
  layer->setString(L"\u0394-\u00e9");
  odDbSetSysVar(db.get(), L"CLAYER", layer.get());
  db->dxfFile()->save();
  EXPECT_NE(dxftest::read(dir / "old.dxf").find("\n\\U+0394-\\U+00E9\n"), std::string::npos);
  EXPECT_EQ(open(dir / "old.dxf")->dxfFile()->get(*dxfVariable(L"CLAYER"))->getString(),
            L"\u0394-\u00e9");

  // From AC1021 on, the same text is read as UTF-8 with no code page.
  const Tags utf8 = dxftest::drawing("AC1021", {{9, "$CLAYER"}, {8, "Caf\xC3\xA9"}});
  EXPECT_EQ(
      odDbGetSysVar(open(file("new.dxf", dxftest::ascii(utf8))).get(), L"CLAYER")->getString(),
      L"Caf\u00e9");
}

TEST_F(DxfTest, OnlyTheHeaderAndTheActiveViewportAreRead) {
  // Whatever follows the tables is never read: not even an unknown group code.
  std::string bytes = dxftest::ascii(dxftest::drawing("AC1015", kHeader));
  // An unknown code followed by garbage, placed before the LINE, must not stop the read, since
  // nothing after the tables is parsed.
  bytes.insert(bytes.find("  0\nLINE\n"), "12345\ngarbage\n");
  OdDbDatabasePtr db = open(file("a.dxf", bytes));
  EXPECT_EQ(odDbGetSysVar(db.get(), L"GRIDMODE")->getInt16(), 1);
  // The location names the value's line: with n line ends before *ACTIVE, that name is on line
  // n+1, and the ten lines of 12, 22, 40, 75 and 76 that follow put 76's value on line n+11.
  EXPECT_EQ(db->dxfFile()->location(*dxfVariable(L"GRIDMODE")),
            "VPORT table, entry *ACTIVE, group code 76, line " +
                std::to_string(
                    std::count(bytes.begin(), bytes.begin() + bytes.find("*ACTIVE"), '\n') + 11));
  EXPECT_EQ(db->dxfFile()->location(*dxfVariable(L"LTSCALE")),
            "HEADER $LTSCALE, group code 40, line 14");
}

TEST_F(DxfTest, VariablesAreFoundWhereverTheReadsBlocksEnd) {
  // A comment in front moves a name, or the active viewport's entry, across the end of
  // the first read (16 KiB) or of the next (64 KiB); a name that begins a longer one
  // ($DIMALT, $DIMALTD) is told from it; the value is read, located and written in place.
  const Tags vars{{9, "$DIMALTD"}, {70, "3"},   {9, "$DIMALT"},   {70, "1"},
                  {9, "$LTSCALE"}, {40, "2.5"}, {9, "$INSUNITS"}, {70, "4"}};
  // A 999 comment of `pad` x's at the head of the header moves every later byte on by exactly
  // `pad`, in ASCII and in binary alike.
  const auto bytesOf = [&](std::size_t pad, bool binary) {
    Tags header{{999, std::string(pad, 'x')}};
    header.insert(header.end(), vars.begin(), vars.end());
    const Tags tags = dxftest::drawing("AC1015", header);
    return binary ? dxftest::binary(tags, false) : dxftest::ascii(tags);
  };
  for (const bool binary : {false, true})
    for (const char* target : {"$LTSCALE", "$DIMALT", "*ACTIVE"})
      for (const std::size_t boundary : {std::size_t(16384), std::size_t(65536)})
        for (const DxfRead read : {DxfRead::kWhole, DxfRead::kAsked}) {
          // The pad places the target three bytes before the boundary, so its name is split across
          // two reads: with the target at 200 unpadded, pad is 16384 - 3 - 200 = 16181.
          const std::size_t pad = boundary - 3 - bytesOf(0, binary).find(target);
          SCOPED_TRACE(std::string(target) + (binary ? " binary " : " ascii ") +
                       std::to_string(boundary) + (read == DxfRead::kAsked ? " asked" : " whole"));
          const std::string before = bytesOf(pad, binary);
          ASSERT_EQ(before.find(target), boundary - 3);
          const fs::path p = file("a.dxf", before);
          OdDbDatabasePtr db = open(p, read);
          // $DIMALTD comes first and $DIMALT begins it; values of 3 and 1 show whether one was
          // taken for the other.
          EXPECT_EQ(odDbGetSysVar(db.get(), L"DIMALT")->getBool(), true);
          EXPECT_EQ(odDbGetSysVar(db.get(), L"DIMALTD")->getInt16(), 3);
          EXPECT_EQ(odDbGetSysVar(db.get(), L"INSUNITS")->getInt16(), 4);
          EXPECT_EQ(odDbGetSysVar(db.get(), L"VIEWSIZE")->getDouble(), 9.0);
          EXPECT_EQ(odDbGetSysVar(db.get(), L"LTSCALE")->getDouble(), 2.5);
          // In binary the first code 40 is LTSCALE's and its double follows the two code bytes; in
          // ASCII the 5 skips "\n 40\n" to the value's first character.
          const std::size_t value =
              before.find(binary ? std::string("\x28\0", 2) : "\n 40\n2.5\n") + (binary ? 2 : 5);
          // Binary locations give the value's byte offset, ASCII ones its 1-based line: the line
          // ends before the value, plus one.
          EXPECT_EQ(
              db->dxfFile()->location(*dxfVariable(L"LTSCALE")),
              "HEADER $LTSCALE, group code 40, " +
                  (binary ? "byte " + std::to_string(value)
                          : "line " +
                                std::to_string(
                                    std::count(before.begin(), before.begin() + value, '\n') + 1)));
          odDbSetSysVar(db.get(), L"LTSCALE", makeDouble(5001, 0.5).get());
          db->dxfFile()->save();
          std::string expected = before;
          if (binary) {
            const double half = 0.5;
            // The expected double uses the host's byte order, as dxftest::binary writes it, and
            // exactly its 8 bytes are replaced.
            expected.replace(value, 8, reinterpret_cast<const char*>(&half), 8);
          } else {
            // "2.5" and "0.5" have the same length, so only those three characters may differ.
            expected.replace(value, 3, "0.5");
          }
          EXPECT_EQ(dxftest::read(p), expected);
        }
}

TEST_F(DxfTest, AHeaderTooLargeToKeepIsReadAgainForTheVariablesAskedFor) {
  Tags header;
  // 280 comments of 60000 bytes put about 16.8 MB in front of the variables.
  for (int i = 0; i < 280; ++i) header.emplace_back(999, std::string(60000, 'x'));
  // LTSCALE is written twice so that the test can show a set reaching every place the name occurs.
  const Tags vars{{9, "$LTSCALE"}, {40, "2.5"}, {9, "$LTSCALE"}, {40, "2.5"}};
  header.insert(header.end(), vars.begin(), vars.end());
  const std::string before = dxftest::ascii(dxftest::drawing("AC1015", header));
  const fs::path p = file("a.dxf", before);
  OdDbDatabasePtr db = open(p);
  EXPECT_EQ(odDbGetSysVar(db.get(), L"LTSCALE")->getDouble(), 2.5);
  // The viewport after the oversized header is still found.
  EXPECT_EQ(odDbGetSysVar(db.get(), L"GRIDMODE")->getInt16(), 1);
  odDbSetSysVar(db.get(), L"LTSCALE", makeDouble(5001, 0.5).get());
  db->dxfFile()->save();  // a name written twice gets the value twice
  std::string expected = before;
  // Every "\n2.5\n" is one of LTSCALE's two values; no other line in the drawing holds 2.5.
  for (std::size_t at = 0; (at = expected.find("\n2.5\n", at)) != std::string::npos;)
    expected.replace(at, 5, "\n0.5\n");
  EXPECT_EQ(dxftest::read(p), expected);
}

TEST_F(DxfTest, AFileChangedSinceItWasReadIsNotOverwritten) {
  const fs::path p = file("a.dxf", dxftest::ascii(dxftest::drawing("AC1015", kHeader)));
  OdDbDatabasePtr db = open(p);
  odDbSetSysVar(db.get(), L"LTSCALE", makeDouble(5001, 3.0).get());
  // The other save gives LTSCALE 7.0, which must survive the save that follows.
  const std::string other =
      dxftest::ascii(dxftest::drawing("AC1015", {{9, "$LTSCALE"}, {40, "7.0"}}));
  dxftest::write(p, other);  // another program saved it meanwhile
  try {
    db->dxfFile()->save();
    FAIL() << "written over another program's save";
  } catch (const OdError& e) {
    // The save throws eFileChanged naming the path, and leaves neither a write nor an extra file.
    EXPECT_EQ(e.code(), eFileChanged);
    EXPECT_NE(message(e).find(p.string()), std::string::npos);
  }
  EXPECT_EQ(dxftest::read(p), other);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(DxfTest, BadFilesGetAnErrorNamingTheFileAndLineAndNothingIsWritten) {
  const std::string good = dxftest::ascii(dxftest::drawing("AC1015", kHeader));
  // A read of what is asked refuses a file whose frame is wrong as the whole read does;
  // a fault in a variable's tags, when that variable is asked for (`asked`; "" where no
  // variable holds the fault).
  struct Case {
    // A substring the error must contain; the line numbers count from the file's first line.
    const char* name;
    std::string bytes;
    const char* says;
    // Null: the kAsked open must throw too. Empty: it opens and there is nothing to ask. A name:
    // it opens and getting that name throws.
    const wchar_t* asked = nullptr;
  };
  const Case cases[] = {
      {"empty.dxf", "", "EOF"},
      {"truncated.dxf", good.substr(0, good.size() / 2), "EOF"},
      {"no-header.dxf",
       dxftest::ascii({{0, "SECTION"}, {2, "ENTITIES"}, {0, "ENDSEC"}, {0, "EOF"}}),
       "line 4: no HEADER section"},
      {"bad-code.dxf",
       dxftest::ascii({{0, "SECTION"}, {2, "HEADER"}}) + "abc\n1\n" +
           dxftest::ascii({{0, "ENDSEC"}, {0, "EOF"}}),
       "line 5: a group code was expected", L""},
      {"unknown-code.dxf",
       dxftest::ascii({{0, "SECTION"},
                       {2, "HEADER"},
                       {9, "$LTSCALE"},
                       {1234, "1"},
                       {0, "ENDSEC"},
                       {0, "EOF"}}),
       "line 7: unknown group code 1234", L"LTSCALE"},
      {"not-a-number.dxf",
       dxftest::ascii({{0, "SECTION"},
                       {2, "HEADER"},
                       {9, "$LTSCALE"},
                       {40, "one"},
                       {0, "ENDSEC"},
                       {0, "EOF"}}),
       "line 8: group code 40 needs a number", L"LTSCALE"},
      {"long-line.dxf",
       dxftest::ascii({{0, "SECTION"},
                       {2, "HEADER"},
                       {9, "$PROJECTNAME"},
                       {1, std::string(1 << 20, 'x')},
                       {0, "ENDSEC"},
                       {0, "EOF"}}),
       "line 8: a line longer than", L"PROJECTNAME"},
      {"no-endsec.dxf",
       dxftest::ascii({{0, "SECTION"}, {2, "HEADER"}, {9, "$LTSCALE"}, {40, "1"}, {0, "EOF"}}),
       "the HEADER ends without ENDSEC"},
      {"garbage.dxf", std::string("\x01\x02\xff\xfe garbage\0\0", 14) + "\n  0\nEOF\n", "line 1"},
      {"future.dxf", dxftest::ascii(dxftest::drawing("AC1099", {})), "version AC1099"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = file(c.name, c.bytes);
    try {
      // The whole read must refuse every case, naming the file and the fault.
      open(p);
      ADD_FAILURE() << "opened";
    } catch (const OdError& e) {
      EXPECT_NE(message(e).find(p.string()), std::string::npos) << message(e);
      EXPECT_NE(message(e).find(c.says), std::string::npos) << message(e);
    }
    try {
      OdDbDatabasePtr db = open(p, DxfRead::kAsked);
      // Reaching this line with a null `asked` fails the case, since that open was meant to throw.
      EXPECT_NE(c.asked, nullptr) << "opened";
      if (c.asked && *c.asked) {
        odDbGetSysVar(db.get(), c.asked);
        ADD_FAILURE() << "read";
      }
    } catch (const OdError& e) {
      EXPECT_NE(message(e).find(p.string()), std::string::npos) << message(e);
      EXPECT_NE(message(e).find(c.says), std::string::npos) << message(e);
    }
    // Neither read may change a byte of the file.
    EXPECT_EQ(dxftest::read(p), c.bytes);
  }

  // A get reads only its own tags: a bad value elsewhere is found by a set, and by the
  // whole read, at its line.
  const std::string bytes = dxftest::ascii(
      dxftest::drawing("AC1015", {{9, "$LTSCALE"}, {40, "2.5"}, {9, "$INSUNITS"}, {70, "four"}}));
  const fs::path p = file("bad-elsewhere.dxf", bytes);
  const std::string says = p.string() + ": line 18: group code 70 needs a number, not \"four\"";
  OdDbDatabasePtr db = open(p, DxfRead::kAsked);
  EXPECT_EQ(odDbGetSysVar(db.get(), L"LTSCALE")->getDouble(), 2.5);
  EXPECT_EQ(odDbGetSysVar(db.get(), L"VIEWSIZE")->getDouble(), 9.0);
  // A get of the faulty variable, a set of a good one and a whole read must each fail with the
  // very same message.
  for (const std::function<void()>& refused : std::vector<std::function<void()>>{
           [&] { odDbGetSysVar(db.get(), L"INSUNITS"); },
           [&] { odDbSetSysVar(db.get(), L"LTSCALE", makeDouble(5001, 0.5).get()); },
           [&] { open(p); }}) {
    try {
      refused();
      ADD_FAILURE() << "not refused";
    } catch (const OdError& e) {
      EXPECT_EQ(message(e), says);
    }
  }
  // The refused set queued nothing, and the file is left as it was.
  EXPECT_FALSE(db->dxfFile()->modified());
  EXPECT_EQ(dxftest::read(p), bytes);
}

TEST_F(DxfTest, NoRegularFileIsNoDrawingAndReadOnlyOnesAreNotWritten) {
  const fs::path p = file("a.dxf", dxftest::ascii(dxftest::drawing("AC1015", kHeader)));
  // A symbolic link to a good drawing, a FIFO and a directory are all refused with eCantOpenFile
  // naming the path given.
  fs::create_symlink(p, dir / "link.dxf");
  ::mkfifo((dir / "fifo.dxf").c_str(), 0600);
  for (const char* name : {"link.dxf", "fifo.dxf", "."}) {
    SCOPED_TRACE(name);
    try {
      open(dir / name);
      ADD_FAILURE() << "opened";
    } catch (const OdError& e) {
      EXPECT_EQ(e.code(), eCantOpenFile);
      EXPECT_NE(message(e).find((dir / name).string()), std::string::npos) << message(e);
    }
  }
  const std::string before = dxftest::read(p);
  ::chmod(p.c_str(), 0444);
  OdDbDatabasePtr db = open(p);
  odDbSetSysVar(db.get(), L"LTSCALE", makeDouble(5001, 3.0).get());
  // A read-only drawing opens and takes the set, but its save throws.
  EXPECT_THROW(db->dxfFile()->save(), OdError);
  ::chmod(p.c_str(), 0644);
  ::chmod(dir.c_str(), 0555);              // a folder that takes no new file
  // This is checked only when access() reports the folder unwritable, since a process running as
  // root could write it anyway.
  if (::access(dir.c_str(), W_OK) != 0) {  // root writes anyway
    EXPECT_THROW(db->dxfFile()->save(), OdError);
  }
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(dxftest::read(p), before);
  // The folder holds exactly a.dxf, the link and the FIFO: no failed save left a file behind.
  EXPECT_EQ(entries(), 3u);
}

}  // namespace
