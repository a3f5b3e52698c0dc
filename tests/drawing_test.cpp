// The drawing-library stand-in: the behaviours the module relies on.
#include <cmath>
#include <functional>
#include <vector>

#include "drawing/OdCharConv.h"
#include "support/Fixtures.h"

namespace {

// A runtime-typed class with nothing of its own. It serves as the value stored in dictionaries
// and, in the cast test, as a class that is not a dictionary.
class Probe : public OdRxObject {
  ODRX_DECLARE_MEMBERS(Probe)
};
ODRX_DEFINE_MEMBERS(Probe, OdRxObject)

using DictionaryFactory = OdRxDictionaryPtr (*)();

// Each dictionary test runs once for every factory in the instantiation below, so the plain and
// synchronised dictionaries are held to the same behaviour.
class DictionarySemantics : public DrawingTest,
                            public ::testing::WithParamInterface<DictionaryFactory> {};

TEST_P(DictionarySemantics, PutReplacesGetFindsRemoveHandsBack) {
  OdRxDictionaryPtr dict = GetParam()();
  OdRxObjectPtr a = OdRxObjectImpl<Probe>::createObject();
  OdRxObjectPtr b = OdRxObjectImpl<Probe>::createObject();

  // Putting under a new key returns null, and the dictionary takes its own reference, so a's count
  // goes from 1 to 2.
  EXPECT_TRUE(dict->putAt(L"KEY", a.get()).isNull());
  EXPECT_EQ(a->numRefs(), 2);
  // Replacing hands back the previous value and releases the dictionary's reference to it,
  // bringing a back to 1.
  EXPECT_EQ(dict->putAt(L"KEY", b.get()).get(), a.get());  // previous handed back
  EXPECT_EQ(a->numRefs(), 1);
  EXPECT_EQ(dict->getAt(L"KEY").get(), b.get());
  EXPECT_TRUE(dict->getAt(L"key").isNull());  // keys are case-sensitive
  EXPECT_TRUE(dict->getAt(L"OTHER").isNull());
  EXPECT_EQ(dict->numEntries(), 1u);

  // remove returns the removed object. Once that returned pointer is dropped, b is back to the
  // test's single reference.
  EXPECT_EQ(dict->remove(L"KEY").get(), b.get());
  EXPECT_TRUE(dict->remove(L"KEY").isNull());  // absent is not an error
  EXPECT_EQ(dict->numEntries(), 0u);
  EXPECT_EQ(b->numRefs(), 1);
}

// Keys go in as B, C, A, yet iteration must yield them sorted.
TEST_P(DictionarySemantics, IteratesInKeyOrder) {
  OdRxDictionaryPtr dict = GetParam()();
  for (const OdChar* k : {L"B", L"C", L"A"})
    dict->putAt(k, OdRxObjectImpl<Probe>::createObject().get());
  OdString keys;
  for (OdRxDictionaryIteratorPtr it = dict->newIterator(); !it->done(); it->next())
    keys += it->getKey();
  EXPECT_EQ(keys, L"ABC");
}

// Enough keys to grow the table several times and to put several in one bucket; removals
// and replacements from the front, middle and end of a bucket's chain.
TEST_P(DictionarySemantics, ManyKeysThroughGrowthRemovalAndReplacement) {
  // Counts the allocator's live blocks before the dictionary exists, so the end can check that it
  // and all its entries were freed.
  const long before = OdAllocTesting::liveBlocks();
  {
    OdRxDictionaryPtr dict = GetParam()();
    auto key = [](int i) { return OdString().format(L"VAR%d", i); };
    std::vector<OdRxObjectPtr> objects;
    for (int i = 0; i < 3000; ++i) {
      objects.push_back(OdRxObjectImpl<Probe>::createObject());
      dict->putAt(key(i), objects.back().get());
    }
    // Removes every key whose index is divisible by 3, 1000 in all, and checks that each returns
    // the object stored under it.
    for (int i = 0; i < 3000; i += 3) EXPECT_EQ(dict->remove(key(i)).get(), objects[i].get());
    OdRxObjectPtr replacement = OdRxObjectImpl<Probe>::createObject();
    // Points the 1000 keys with index 1 modulo 3 at one shared object. The 1000 originals at 2
    // modulo 3 remain, for 2000 entries in all.
    for (int i = 1; i < 3000; i += 3) dict->putAt(key(i), replacement.get());
    EXPECT_EQ(dict->numEntries(), 2000u);
    for (int i = 0; i < 3000; ++i) {
      OdRxObjectPtr found = dict->getAt(key(i));
      EXPECT_EQ(found.get(), i % 3 == 0   ? nullptr
                             : i % 3 == 1 ? replacement.get()
                                          : objects[i].get())
          << i;
      EXPECT_EQ(dict->has(key(i)), i % 3 != 0);
    }
    // The test's own reference plus one for each key that holds it.
    EXPECT_EQ(replacement->numRefs(), 1 + 1000);
    // Objects still stored are held by the vector and the dictionary. Removed or replaced ones are
    // held by the vector alone.
    for (int i = 0; i < 3000; ++i) EXPECT_EQ(objects[i]->numRefs(), i % 3 == 2 ? 2 : 1) << i;
    int seen = 0;
    // Iteration must visit exactly the live entries and skip the removed ones.
    for (OdRxDictionaryIteratorPtr it = dict->newIterator(); !it->done(); it->next()) ++seen;
    EXPECT_EQ(seen, 2000);
  }
  // Checked after the block closes, when the dictionary, the vector and replacement have all been
  // released.
  EXPECT_EQ(OdAllocTesting::liveBlocks(), before);  // the dictionary let every entry go
}

INSTANTIATE_TEST_SUITE_P(PlainAndSynchronised, DictionarySemantics,
                         ::testing::Values(&odrxCreateRxDictionary, &odrxCreateSyncRxDictionary));

TEST_F(DrawingTest, ObjectsAreFreedWithTheirLastReference) {
  long before = OdAllocTesting::liveBlocks();
  {
    OdRxDictionaryPtr dict = odrxCreateRxDictionary();
    OdRxObjectPtr obj = OdRxObjectImpl<Probe>::createObject();
    dict->putAt(L"X", obj.get());
    obj = nullptr;
    // After obj is reset, the probe is kept alive only by the dictionary, so two blocks remain:
    // the dictionary and the probe.
    EXPECT_EQ(OdAllocTesting::liveBlocks(), before + 2);
    dict->remove(L"X");
    // Removing the entry drops the probe's last reference and frees it. The dictionary itself goes
    // when dict leaves the block.
    EXPECT_EQ(OdAllocTesting::liveBlocks(), before + 1);
  }
  EXPECT_EQ(OdAllocTesting::liveBlocks(), before);
}

TEST_F(DrawingTest, CastThroughQueryX) {
  OdRxObjectPtr probe = OdRxObjectImpl<Probe>::createObject();
  OdRxObjectPtr dict = odrxCreateRxDictionary();

  // Assigning a null pointer to a typed smart pointer yields null without a class check.
  OdRxDictionaryPtr nothing = OdRxObjectPtr();
  EXPECT_TRUE(nothing.isNull());
  OdRxDictionaryPtr same = dict;
  EXPECT_EQ(same.get(), dict.get());

  try {
    // Building a dictionary pointer from an object of another class throws, naming both classes
    // and the error code.
    OdRxDictionaryPtr wrong = probe;
    FAIL() << "cast of a Probe to a dictionary succeeded";
  } catch (const OdError_NotThatKindOfClass& e) {
    EXPECT_EQ(e.fromClass(), Probe::desc());
    EXPECT_EQ(e.toClass(), OdRxDictionary::desc());
    EXPECT_EQ(e.code(), eNotThatKindOfClass);
  }
  EXPECT_EQ(probe->numRefs(), 1);  // a failed cast keeps no reference
  // Asking for the interface directly with x throws the same error as the smart-pointer cast.
  EXPECT_THROW(probe->x(OdRxDictionary::desc()), OdError_NotThatKindOfClass);
}

TEST_F(DrawingTest, ChosenAllocationFails) {
  // Arms the allocator so that the second allocation from here on throws std::bad_alloc; the first
  // newRb must still succeed.
  OdAllocTesting::failAllocation(2);
  EXPECT_NO_THROW(OdResBuf::newRb(5003));
  try {
    OdResBuf::newRb(5003);
    FAIL() << "second allocation did not fail";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  EXPECT_NO_THROW(OdResBuf::newRb(5003));  // one failure only
}

TEST_F(DrawingTest, ResBufCarriesEveryCode) {
  OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kRtInt16);
  // -25536 is 40000 read as a signed 16-bit value (40000 − 65536). That is why the later 32-bit
  // write of 40000 leaves the same 16-bit reading.
  rb->setInt16(-25536);
  EXPECT_EQ(rb->restype(), 5003);
  EXPECT_EQ(rb->getInt16(), -25536);
  rb->setInt32(40000);
  EXPECT_EQ(rb->getInt16(), -25536);  // cut to 16 bits
  EXPECT_EQ(rb->getInt32(), 40000);
  rb->setBool(true);
  EXPECT_TRUE(rb->getBool());
  rb->setInt8(-3);
  EXPECT_EQ(rb->getInt8(), -3);

  rb = OdResBuf::newRb(OdResBufCode::kRtPoint3d);
  rb->setVector3d(OdGeVector3d(1, 2, 3));
  // A vector written to a point buffer reads back as the point with the same coordinates.
  EXPECT_TRUE(rb->getPoint3d().isEqualTo(OdGePoint3d(1, 2, 3)));
  rb->setPoint2d(OdGePoint2d(4, 5));
  EXPECT_TRUE(rb->getPoint2d().isEqualTo(OdGePoint2d(4, 5)));

  rb = OdResBuf::newRb(OdResBufCode::kRtString);
  rb->setString(L"text");
  EXPECT_EQ(rb->getString(), L"text");
  EXPECT_EQ(rb->getDouble(), 0.0);  // another kind's accessor reads its own, zero field
}

TEST_F(DrawingTest, StringFormatAndCase) {
  OdString s;
  EXPECT_EQ(s.format(L"%.8f", 12.5), L"12.50000000");
  EXPECT_EQ(s.format(L"%d.%d.%d.%d", 5, 2, 7, 1), L"5.2.7.1");
  std::wstring longText(5000, L'x');
  // The 5000-character argument plus the "!" must give 5001 characters, so formatting is not
  // limited to a small fixed buffer.
  EXPECT_EQ(s.format(L"%ls!", longText.c_str()).getLength(), 5001);
  OdString name(L"dimadec");
  EXPECT_EQ(name.makeUpper(), L"DIMADEC");
  EXPECT_EQ(OdString(L"MtMode").makeUpper(), L"MTMODE");
}

// Text converts a plain run at its start one for one and the rest by code points: the
// seam between the two must not move, drop or split a character.
TEST_F(DrawingTest, TextConvertsToUtf8AndUtf16WhereverItStopsBeingPlain) {
  struct Case {
    std::wstring text;
    std::string utf8;
    std::u16string utf16;
  };
  // The same emoji is one wchar_t where wide characters are 32 bits and a surrogate pair where
  // they are 16, so the cases hold on both platforms.
  std::wstring emoji = sizeof(wchar_t) == 2 ? std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}
                                            : std::wstring{wchar_t(0x1F600)};
  // The cases place the first non-ASCII character at the end, the start and the middle of the
  // text. They also cover a character beyond the 16-bit range, the last one below the surrogates,
  // and an unpaired high surrogate, which converts to U+FFFD (EF BF BD in UTF-8).
  const Case cases[] = {
      {L"", "", u""},
      {L"GRIPSIZE", "GRIPSIZE", u"GRIPSIZE"},
      {L"ab\u00e9", "ab\xc3\xa9", u"ab\u00e9"},
      {L"\u20acab",
       "\xe2\x82\xac"
       "ab",
       u"\u20acab"},
      {L"a\u20acb\u00e9c",
       "a\xe2\x82\xac"
       "b\xc3\xa9"
       "c",
       u"a\u20acb\u00e9c"},
      {L"x" + emoji + L"y", "x\xf0\x9f\x98\x80y", u"x\U0001F600y"},
      {L"\ud7ff", "\xed\x9f\xbf", u"\ud7ff"},  // the last character below the surrogates
      {L"ok" + std::wstring(1, wchar_t(0xD800)), "ok\xef\xbf\xbd", u"ok\ufffd"},  // half a pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(odToUtf8(c.text), c.utf8);
    EXPECT_EQ(odToUtf16(c.text), c.utf16);
    // And back, with half a pair become the replacement character.
    std::wstring back = c.text;
    // Converting back cannot restore an unpaired surrogate, so the expected text has U+FFFD in its
    // place.
    if (!back.empty() && back.back() == wchar_t(0xD800)) back.back() = L'\ufffd';
    bool valid = false;
    EXPECT_EQ(odFromUtf8(c.utf8, &valid), back);
    // valid stays true even in the unpaired case, because its UTF-8 holds a well-formed U+FFFD.
    EXPECT_TRUE(valid);
    EXPECT_EQ(odFromUtf16(c.utf16), back);
  }
}

TEST_F(DrawingTest, ColourWord) {
  OdCmColor red;
  red.setRGB(255, 0, 0);
  // The top byte of the colour word carries the method, 0xC2 for by-colour here. The low three
  // bytes hold red, green and blue.
  EXPECT_EQ(red.color(), 0xC2FF0000u);
  EXPECT_EQ(red.colorMethod(), OdCmEntityColor::kByColor);

  OdCmColor fromWord;
  fromWord.setColor(0xC20000FFu);
  EXPECT_EQ(fromWord.blue(), 255);
  EXPECT_TRUE(fromWord != red);

  OdCmColor aci;
  aci.setColorIndex(7);
  EXPECT_EQ(aci.colorMethod(), OdCmEntityColor::kByACI);
  EXPECT_EQ(aci.colorIndex(), 7);
  OdCmColor none(OdCmEntityColor::kNone);
  // A colour of method none has 200 in its top byte.
  EXPECT_EQ(none.color() >> 24, 200u);

  OdUInt32 word = 0x00102030;
  // setColorMethod rewrites only the top byte of a raw word and leaves the RGB bytes 10 20 30 as
  // they were.
  OdCmEntityColor::setColorMethod(&word, OdCmEntityColor::kByColor);
  EXPECT_EQ(word, 0xC2102030u);
}

TEST_F(DrawingTest, PointsCompareWithinTheDefaultTolerance) {
  // Points count as equal within 1e-10, so a difference of 5e-11 is equal and one of 1e-9 is not.
  EXPECT_EQ(OdGeContext::gTol.equalPoint(), 1e-10);
  EXPECT_TRUE(OdGePoint3d(1, 2, 3).isEqualTo(OdGePoint3d(1, 2, 3 + 5e-11)));
  EXPECT_FALSE(OdGePoint3d(1, 2, 3).isEqualTo(OdGePoint3d(1, 2, 3 + 1e-9)));
  // A NaN coordinate makes the comparison fail.
  EXPECT_FALSE(OdGePoint2d(0, 0).isEqualTo(OdGePoint2d(NAN, 0)));
}

TEST_F(DrawingTest, DatabaseIdsAndSpaces) {
  OdDbDatabasePtr db = OdDbDatabase::createObject();
  OdDbObjectId model = db->getModelSpaceId();
  OdDbObjectId paper = db->getPaperSpaceId();
  ASSERT_FALSE(model.isNull());
  EXPECT_TRUE(OdDbObjectId().isNull());
  // One of the two orderings holds, so the ids differ and are ordered.
  EXPECT_TRUE(model < paper || paper < model);
  EXPECT_EQ(model.database(), db.get());

  OdDbBlockTableRecordPtr btr = model.safeOpenObject();
  EXPECT_FALSE(btr->getLayoutId().isNull());
  // Model space and paper space each have a layout of their own.
  EXPECT_NE(btr->getLayoutId(), OdDbBlockTableRecordPtr(paper.safeOpenObject())->getLayoutId());

  // Opening a null id throws. Opening the layout id as a block table record throws the
  // class-mismatch error.
  EXPECT_THROW(OdDbObjectId().safeOpenObject(), OdError);
  OdDbObjectId layout = btr->getLayoutId();
  EXPECT_THROW(OdDbBlockTableRecordPtr(layout.safeOpenObject()), OdError_NotThatKindOfClass);
}

TEST_F(DrawingTest, LibraryRegistersItsOwnDrawingVariables) {
  for (const OdChar* name : {L"ORTHOMODE", L"ANGBASE", L"CLAYER"}) {
    // Each of these names is registered in both the system-variable and the set-variable
    // dictionaries.
    EXPECT_FALSE(entry(L"ODDB_SYSVARDICT", name).isNull()) << name;
    EXPECT_FALSE(entry(L"ODDB_SETVARDICT", name).isNull()) << name;
  }

  OdSysVarInfoPtr ortho = entry(L"ODDB_SYSVARDICT", L"ORTHOMODE");
  OdDbDatabasePtr one = OdDbDatabase::createObject();
  OdDbDatabasePtr two = OdDbDatabase::createObject();
  // The setter takes the value as a buffer of type 5003, the 16-bit integer type, and stores it in
  // the given database only.
  ortho->m_setter(one.get(), makeInt(5003, 1).get());
  EXPECT_EQ(ortho->m_getter(one.get())->getInt16(), 1);
  EXPECT_EQ(ortho->m_getter(two.get())->getInt16(), 0);  // kept per database
  // A null database yields a null value instead of throwing.
  EXPECT_TRUE(ortho->m_getter(nullptr).isNull());

  try {
    // 2 lies outside ORTHOMODE's range of 0 to 1. The error reports the name and both limits, and
    // the stored 1 is kept.
    ortho->m_setter(one.get(), makeInt(5003, 2).get());
    FAIL() << "ORTHOMODE took 2";
  } catch (const OdError_InvalidSysvarValue& e) {
    EXPECT_EQ(e.name(), L"ORTHOMODE");
    EXPECT_EQ(e.limminInt(), 0);
    EXPECT_EQ(e.limmaxInt(), 1);
  }
  EXPECT_EQ(ortho->m_getter(one.get())->getInt16(), 1);

  OdSysVarInfoPtr clayer = entry(L"ODDB_SYSVARDICT", L"CLAYER");
  // A new database's CLAYER is its own layer 0.
  EXPECT_EQ(clayer->m_getter(one.get())->getObjectId(), one->layerZeroId());
  OdResBufPtr foreign = OdResBuf::newRb(330);
  foreign->setObjectId(two->layerZeroId());
  // A layer id from another database is rejected.
  EXPECT_THROW(clayer->m_setter(one.get(), foreign.get()), OdError_InvalidSysvarValue);
}

TEST(DrawingLibrary, SystemRegistryNeedsInitialisation) {
  // Uninitialising first makes the test independent of the state earlier tests left. It
  // uninitialises again at the end, since no fixture does so.
  odrxUninitialize();
  EXPECT_FALSE(odrxIsInitialized());
  EXPECT_THROW(odrxSysRegistry(), OdError);
  odrxInitialize();
  EXPECT_FALSE(odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT").isNull());
  odrxUninitialize();
}

}  // namespace
