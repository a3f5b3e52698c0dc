// Session accessors: the setter protocol and ranges, OdResBuf codes in and out, the
// computed variables, the variables with their own logic, and per-space values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "session/SessionFixture.h"

namespace {

using AccessorTest = SessionTest;

// Each case writes a whole number by name with code 5010. An accepted value is announced as will
// then changed and reads back unchanged. A refused value throws, announces nothing and leaves the
// old value. The min and max columns matter only for refused rows; UNDOMARKS takes -5 although its
// row lists 0 and 0.
TEST_F(AccessorTest, WholeNumberRangesAreInclusiveAndSigned) {
  struct Case {
    const OdChar* name;
    OdInt32 value;
    bool accepted;
    int min, max;
  };
  // Bounds are inclusive on both sides: 3DCONVERSIONMODE takes 2 and refuses 3 and -1, and HANDLES
  // takes only 1. Negative minimums such as -2 for ODGELOG show that the range is signed.
  const Case cases[] = {
      {L"3DCONVERSIONMODE", 3, false, 0, 2},
      {L"3DCONVERSIONMODE", -1, false, 0, 2},
      {L"3DCONVERSIONMODE", 2, true, 0, 2},
      {L"IGNOREOSNAPTANPER", -1, true, -1, 1},
      {L"IGNOREOSNAPTANPER", -2, false, -1, 1},
      {L"ODGELOG", -2, true, -2, 3},
      {L"ODGELOG", 4, false, -2, 3},
      {L"HANDLES", 0, false, 1, 1},
      {L"HANDLES", 1, true, 1, 1},
      {L"LINEARBRIGHTNESS", -10, true, -10, 10},
      {L"LINEARBRIGHTNESS", -11, false, -10, 10},
      {L"POLYSIDES", 1025, false, 3, 1024},
      {L"UNDOCTL", 64, false, 0, 63},
      {L"CMDSELSETSZ", 32767, true, 0, 32767},
      {L"AFLAGS", 128, false, 0, 127},
      {L"COMPASS", 2, false, 0, 1},
      {L"CMDACTIVE", 128, false, 0, 127},
      {L"UNDOMARKS", -5, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.name) + L" " + std::to_wstring(c.value));
    // The old value is read before the events are cleared, because reading a computed variable
    // such as CMDACTIVE itself records an "int" event.
    OdResBufPtr before = get(db.get(), c.name);
    env.take();
    if (c.accepted) {
      EXPECT_NO_THROW(set(db.get(), c.name, makeInt(5010, c.value)));
      EXPECT_EQ(env.take(), events({(L"will " + std::wstring(c.name)).c_str(),
                                    (L"changed " + std::wstring(c.name)).c_str()}));
      // The check reads through getInt16 even for values written with code 5010; every accepted
      // value here, up to 32767, fits 16 bits.
      EXPECT_EQ(get(db.get(), c.name)->getInt16(), c.value);
      continue;
    }
    // The refusal is checked against the row's own min and max, so a wrong bound in the store
    // shows up here as a mismatch.
    expectOutOfRange([&] { set(db.get(), c.name, makeInt(5010, c.value)); }, c.name, c.min, c.max);
    EXPECT_TRUE(env.events.empty()) << "a refused value is not announced";
    EXPECT_EQ(get(db.get(), c.name)->getInt16(), before->getInt16()) << "the old value stays";
  }
}

// Real bounds are inclusive, so TSPACEFAC takes 0.25 and 4.0 but refuses 4.01. NaN and infinity
// are refused as out of range, never stored.
TEST_F(AccessorTest, RealRangesRefuseOutsideValuesAndNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const OdChar* name;
    double value;
    bool accepted;
    double min, max;
  };
  const Case cases[] = {
      {L"GFCLRLUM", 1.5, false, 0.0, 1.0},           {L"GFCLRLUM", 0.0, true, 0.0, 1.0},
      {L"GFCLRLUM", nan, false, 0.0, 1.0},           {L"TSPACEFAC", 0.25, true, 0.25, 4.0},
      {L"TSPACEFAC", 4.0, true, 0.25, 4.0},          {L"TSPACEFAC", 4.01, false, 0.25, 4.0},
      {L"TSPACEFAC", nan, false, 0.25, 4.0},         {L"TSPACEFAC", inf, false, 0.25, 4.0},
      {L"LOGEXPMIDTONES", 0.009, false, 0.01, 10.0}, {L"LOGEXPMIDTONES", nan, false, 0.01, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::wstring(c.name) + L" " + std::to_wstring(c.value));
    // The old value is read first and its recorded read is then dropped, so only the set's own
    // events are counted below.
    const double before = get(db.get(), c.name)->getDouble();
    env.take();
    if (c.accepted) {
      set(db.get(), c.name, makeDouble(5001, c.value));
      EXPECT_EQ(get(db.get(), c.name)->getDouble(), c.value);
      // Two events means exactly one will and one changed notice, with no extra reads from the
      // environment.
      EXPECT_EQ(env.take().size(), 2u);
      continue;
    }
    expectOutOfRange([&] { set(db.get(), c.name, makeDouble(5001, c.value)); }, c.name, c.min,
                     c.max);
    EXPECT_TRUE(env.events.empty());
    EXPECT_EQ(get(db.get(), c.name)->getDouble(), before);
  }
}

// A set is announced even when the value written equals the stored one, as HPNAME shows by being
// written back with its own value.
TEST_F(AccessorTest, SettingAnUnchangedValueStillAnnounces) {
  set(db.get(), L"CMDECHO", makeInt(5003, 1));
  set(db.get(), L"HPNAME", get(db.get(), L"HPNAME"));
  EXPECT_EQ(env.take(),
            events({L"will CMDECHO", L"changed CMDECHO", L"will HPNAME", L"changed HPNAME"}));
  // take() clears the database list together with the events, so nothing is left in it afterwards.
  EXPECT_EQ(env.databases.size(), 0u);
}

// The will-change notice comes while the old value holds, the changed notice once the
// new one does.
TEST_F(AccessorTest, WillChangeSeesTheOldValueAndChangedTheNew) {
  // The notices read the variable back by name from inside the callback, so they show which value
  // is stored at each moment.
  struct Watching : RecordingEnv {
    std::function<std::wstring(OdDbDatabase*, const OdString&)> read;
    std::vector<std::wstring> seen;
    void onSysvarWillChange(OdDbDatabase* d, const OdString& name) override {
      seen.push_back(L"will " + read(d, name));
    }
    void onSysvarChanged(OdDbDatabase* d, const OdString& name) override {
      seen.push_back(L"changed " + read(d, name));
    }
  } watching;
  // String variables are shown as text and all others through getInt16, which covers CMDECHO and
  // HPNAME.
  watching.read = [](OdDbDatabase* d, const OdString& name) {
    OdResBufPtr v = get(d, name.c_str());
    return v->restype() == OdResBufCode::kRtString ? v->getString().str()
                                                   : std::to_wstring(v->getInt16());
  };
  // Attaching the store again with the watching environment routes its notices there instead of to
  // the fixture's env.
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, &watching);
  set(db.get(), L"CMDECHO", makeInt(5003, 0));
  OdResBufPtr name = OdResBuf::newRb(OdResBufCode::kRtString);
  name->setString(L"NET");
  set(db.get(), L"HPNAME", name);
  // CMDECHO goes from 1 to 0 and HPNAME from ANSI31 to NET. Each will notice sees the old value
  // and each changed notice sees the new one.
  EXPECT_EQ(watching.seen, events({L"will 1", L"changed 0", L"will ANSI31", L"changed NET"}));
}

// Which OdResBuf codes each family takes; anything else, and null, is ignored silently.
TEST_F(AccessorTest, SettersTakeTheirFamilysCodes) {
  // An ignored code neither throws nor announces. Whole numbers take 290, 280, 5003 and 5010.
  // TEXTANGLE and CIRCLERAD take 5004 and 5008 but not 5001. CURRENTAFFINITYMASK takes only 5001,
  // and points and strings take only their own codes.
  struct Case {
    const OdChar* name;
    OdResBufPtr value;
    bool taken;
  };
  OdResBufPtr text = OdResBuf::newRb(5005);
  text->setString(L"SOLID");
  OdResBufPtr point = OdResBuf::newRb(5009);
  point->setPoint3d(OdGePoint3d(1, 2, 3));
  OdResBufPtr flat = OdResBuf::newRb(5002);
  flat->setPoint2d(OdGePoint2d(640, 480));
  OdResBufPtr colour = OdResBuf::newRb(5011);
  colour->setColor(OdCmColor(OdCmEntityColor::kNone));
  const Case cases[] = {
      {L"CMDECHO", makeInt(290, 0), true},
      {L"CMDECHO", makeInt(280, 0), true},
      {L"CMDECHO", makeInt(5003, 0), true},
      {L"CMDECHO", makeInt(5010, 0), true},
      {L"CMDECHO", makeDouble(5001, 0.0), false},
      {L"CMDECHO", OdResBufPtr(), false},
      {L"UNDOCTL", makeInt(290, 0), true},
      {L"COMPASS", makeInt(280, 1), true},
      {L"TEXTANGLE", makeDouble(5001, 0.5), false},
      {L"TEXTANGLE", makeDouble(5004, 0.5), true},
      {L"TEXTANGLE", makeDouble(5008, 0.5), true},
      {L"CIRCLERAD", makeDouble(5004, 2.0), true},
      {L"CIRCLERAD", makeDouble(5008, 2.0), true},
      {L"CIRCLERAD", makeInt(5003, 2), false},
      {L"CURRENTAFFINITYMASK", makeDouble(5004, 2.0), false},
      {L"CURRENTAFFINITYMASK", makeDouble(5001, 2.0), true},
      {L"HPNAME", text, true},
      {L"HPNAME", makeInt(5003, 1), false},
      {L"LASTCMDPT", point, true},
      {L"LASTCMDPT", flat, false},
      {L"SCREENSIZE", flat, true},
      {L"SCREENSIZE", point, false},
      {L"GFCLR1", colour, true},
      {L"GFCLR1", makeInt(5003, 1), false},
      {L"SAVENAME", text, true},
      {L"LASTPOINT", point, true},
      {L"CDATE", makeDouble(5004, 1.0), true},
      {L"CDATE", text, false},
  };
  for (const Case& c : cases) {
    // A null buffer is traced as code 0.
    SCOPED_TRACE(std::wstring(c.name) + L" " +
                 std::to_wstring(c.value.isNull() ? 0 : c.value->restype()));
    // Events left over from the previous case are dropped, so the count below belongs to this set
    // alone.
    env.take();
    set(db.get(), c.name, c.value);
    const auto announced = env.take();
    // Counting only the changed notice lets extra events, such as an "apply" before
    // CURRENTAFFINITYMASK, pass.
    EXPECT_EQ(std::count(announced.begin(), announced.end(), L"changed " + std::wstring(c.name)),
              c.taken ? 1 : 0);
  }
  // Booleans arrive as 0 or 1.
  set(db.get(), L"CMDECHO", makeInt(290, 1));
  // Code 290 carries the value 1 through unchanged.
  EXPECT_EQ(defaultStore().get_CMDECHO(), 1);
  set(db.get(), L"LINEARBRIGHTNESS", makeInt(280, -7));
  // A value written with code 280 keeps its sign, so -7 stays -7.
  EXPECT_EQ(defaultStore().get_LINEARBRIGHTNESS(), -7);
  // TEXTANGLE still holds 0.5 from its last taken row (code 5008); the refused 5001 row before it
  // changed nothing.
  EXPECT_EQ(defaultStore().get_TEXTANGLE(), 0.5);
  // SCREENSIZE keeps the 2D point from the taken row; the 3D point row after it was ignored.
  EXPECT_EQ(defaultStore().get_SCREENSIZE(), OdGePoint2d(640, 480));
}

// A getter writes into the caller's buffer when that buffer's code suits the variable, and
// otherwise puts a fresh buffer in its place.
TEST_F(AccessorTest, GettersReuseTheCallersBufferWhenItsTypeFits) {
  defaultStore().set_CIRCLERAD(2.5);
  OdResBufPtr angle = makeDouble(5004, 0.0);
  OdResBuf* held = angle.get();
  // A 5004 buffer suits CIRCLERAD, so it keeps both its object and its 5004 code and only receives
  // 2.5.
  defaultStore().getResBuf_CIRCLERAD(angle);
  EXPECT_EQ(angle.get(), held);
  EXPECT_EQ(angle->restype(), 5004);
  EXPECT_EQ(angle->getDouble(), 2.5);

  OdResBufPtr empty;
  // A null pointer receives a new buffer with the variable's own code, 5001.
  defaultStore().getResBuf_CIRCLERAD(empty);
  EXPECT_EQ(empty->restype(), 5001);

  OdResBufPtr text = OdResBuf::newRb(5005);
  held = text.get();
  defaultStore().getResBuf_CIRCLERAD(text);
  // A 5005 buffer does not suit a real, so it is replaced by a 5001 buffer.
  EXPECT_NE(text.get(), held) << "a buffer of another type is replaced";
  EXPECT_EQ(text->restype(), 5001);

  // Typed whole numbers reuse their built-in type only.
  OdResBufPtr wide = makeInt(5010, 0);
  held = wide.get();
  defaultStore().getResBuf_CMDECHO(wide);
  // CMDECHO's own code is 5003, so a 5010 buffer is not reused for it even though it could hold
  // the value.
  EXPECT_NE(wide.get(), held);
  EXPECT_EQ(wide->restype(), 5003);
  defaultStore().set_MATCHPROPSTATE(100000);
  wide = makeInt(5010, 0);
  held = wide.get();
  // MATCHPROPSTATE's own code is 5010, so the buffer is kept. 100000 is beyond 16 bits, which is
  // why it is read with getInt32.
  defaultStore().getResBuf_MATCHPROPSTATE(wide);
  EXPECT_EQ(wide.get(), held);
  EXPECT_EQ(wide->getInt32(), 100000);

  // Per-space whole numbers are 16-bit, points 5009.
  OdResBufPtr compass;
  defaultStore().getResBuf_COMPASS(compass);
  EXPECT_EQ(compass->restype(), 5003);
  OdResBufPtr lastPoint;
  defaultStore().getResBuf_LASTPOINT(lastPoint);
  EXPECT_EQ(lastPoint->restype(), 5009);
}

// CMDACTIVE and DRAWINGTYPE read getIntValue, and the six date variables read getRealValue. Each
// read triggers one call, in the order of the reads.
TEST_F(AccessorTest, ComputedVariablesAskTheEnvironmentOnEveryRead) {
  env.intValue = 3;
  env.realValue = 2460000.25;
  EXPECT_EQ(get(db.get(), L"CMDACTIVE")->getInt16(), 3);
  EXPECT_EQ(get(db.get(), L"DRAWINGTYPE")->restype(), 5003);
  for (const OdChar* name :
       {L"CDATE", L"DATE", L"TDINDWG", L"TDCREATE", L"TDUPDATE", L"TDUSRTIMER"}) {
    OdResBufPtr rb = get(db.get(), name);
    EXPECT_EQ(rb->restype(), 5001) << name;
    EXPECT_EQ(rb->getDouble(), 2460000.25) << name;
  }
  EXPECT_EQ(env.take(),
            events({L"int CMDACTIVE", L"int DRAWINGTYPE", L"real CDATE", L"real DATE",
                    L"real TDINDWG", L"real TDCREATE", L"real TDUPDATE", L"real TDUSRTIMER"}));
  // take() also clears the recorded databases, which is why this list is empty.
  EXPECT_EQ(env.databases.size(), 0u);

  // A set is validated and announced, but the next read asks again.
  set(db.get(), L"CMDACTIVE", makeInt(5003, 5));
  set(db.get(), L"TDUSRTIMER", makeDouble(5001, 1.0));
  // The set of 5 passed validation and was announced, but it is not kept. The read asks the
  // environment again and gets 3.
  EXPECT_EQ(get(db.get(), L"CMDACTIVE")->getInt16(), 3);
  EXPECT_EQ(get(db.get(), L"TDUSRTIMER")->getDouble(), 2460000.25);
  // The order shows the announcements of both sets first, then one ask for each of the two reads.
  EXPECT_EQ(env.take(), events({L"will CMDACTIVE", L"changed CMDACTIVE", L"will TDUSRTIMER",
                                L"changed TDUSRTIMER", L"int CMDACTIVE", L"real TDUSRTIMER"}));

  // With no environment there is nobody to ask.
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, nullptr);
  // With no environment, a computed whole number reads 0 and a computed real reads 0.0.
  EXPECT_EQ(get(db.get(), L"CMDACTIVE")->getInt16(), 0);
  EXPECT_EQ(get(db.get(), L"CDATE")->getDouble(), 0.0);
}

// Writing by name goes through applyCurrentAffinityMask before the notices, and the store keeps
// the written 12. A read by name ignores that stored value and returns the host's third mask each
// time, first 3 and then 6.
TEST_F(AccessorTest, CurrentAffinityMaskReadsTheHostsLiveMask) {
  OrkaHostControl::setAffinityMasks(1.0, 1.0, 3.0);
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, &env);
  set(db.get(), L"CURRENTAFFINITYMASK", makeDouble(5001, 12.0));
  EXPECT_EQ(env.take(), events({L"apply 12.000000", L"will CURRENTAFFINITYMASK",
                                L"changed CURRENTAFFINITYMASK"}));
  EXPECT_EQ(defaultStore().get_CURRENTAFFINITYMASK(), 12.0);
  EXPECT_EQ(get(db.get(), L"CURRENTAFFINITYMASK")->getDouble(), 3.0);
  OrkaHostControl::setAffinityMasks(1.0, 1.0, 6.0);
  EXPECT_EQ(get(db.get(), L"CURRENTAFFINITYMASK")->getDouble(), 6.0);
}

// The environment's adjustModeMacro runs before the will notice, and its result, here the text
// with "!" appended, is what the store keeps.
TEST_F(AccessorTest, ModeMacroStoresWhatTheEnvironmentMakesOfIt) {
  OdResBufPtr text = OdResBuf::newRb(5005);
  text->setString(L"$(getvar,clayer)");
  set(db.get(), L"MODEMACRO", text);
  EXPECT_EQ(defaultStore().get_MODEMACRO(), L"$(getvar,clayer)!");
  EXPECT_EQ(env.take(),
            events({L"adjust $(getvar,clayer)", L"will MODEMACRO", L"changed MODEMACRO"}));
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, nullptr);
  // Without an environment, the direct setter stores the text as given.
  defaultStore().set_MODEMACRO(L"plain");
  EXPECT_EQ(defaultStore().get_MODEMACRO(), L"plain");
}

// The host's window thread switches workspaces; a switch it cannot make is refused.
class WorkspaceTest : public SessionTest {
 protected:
  // The action is run with a null argument and the arguments are recorded. A result of 1 passes
  // the action's own verdict through, and any other result replaces it; with result 0, for
  // example, the call returns 0 whatever the action does.
  struct IOManager : IOrkaIOManager {
    int result = 1;
    std::vector<int> args;
    int runWindowAction(const OrkaWndAction& action, int a, int b, int c) override {
      args = {a, b, c};
      const bool done = action(nullptr);
      return result == 1 ? (done ? 1 : 0) : result;
    }
  };
  // Each asked name is recorded and the same answer is returned every time, with 1 counting as
  // activated.
  struct MainInternal : IOrkaMainInternal {
    int answer = 1;
    std::vector<std::wstring> asked;
    int activateWorkspace(const OdString& name) override {
      asked.push_back(name.str());
      return answer;
    }
  };
  // Each test starts with WSCURRENT at "Drafting", with no events and no asked names, so a refusal
  // can be seen by that value staying put.
  void SetUp() override {
    SessionTest::SetUp();
    OrkaHostControl::setInterfacesAvailable(true);
    OrkaHostControl::setIOManager(&io);
    OrkaHostControl::setMainInternal(&main);
    defaultStore().set_WSCURRENT(L"Drafting");
    env.take();
    main.asked.clear();
  }
  static OdResBufPtr text(const OdChar* value) {
    OdResBufPtr rb = OdResBuf::newRb(5005);
    rb->setString(value);
    return rb;
  }
  IOManager io;
  MainInternal main;
};

TEST_F(WorkspaceTest, AcceptedWhenTheHostActivatesIt) {
  set(db.get(), L"WSCURRENT", text(L"3D Modeling"));
  EXPECT_EQ(defaultStore().get_WSCURRENT(), L"3D Modeling");
  // The store passes 0, 1 and 1 to runWindowAction when it switches workspaces.
  EXPECT_EQ(io.args, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(main.asked.back(), L"3D Modeling");
  EXPECT_EQ(env.take(), events({L"will WSCURRENT", L"changed WSCURRENT"}));
}

// Three ways to refuse: the host rejects the name, the window action reports failure, or there is
// no main interface to ask. Each one throws an invalid-value error for WSCURRENT with no bounds,
// leaves "Drafting" in place and announces nothing.
TEST_F(WorkspaceTest, RefusedWhenTheHostCannotActivateIt) {
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    // Every field is set again on each pass, so one mode's settings never carry into the next.
    main.answer = mode == 0 ? 0 : 1;                                // the workspace is refused
    io.result = mode == 1 ? 0 : 1;                                  // the action is refused
    OrkaHostControl::setMainInternal(mode == 2 ? nullptr : &main);  // no one to ask
    try {
      set(db.get(), L"WSCURRENT", text(L"Unknown"));
      ADD_FAILURE() << "accepted";
    } catch (const OdError_InvalidSysvarValue& e) {
      EXPECT_EQ(e.name(), L"WSCURRENT");
      EXPECT_EQ(e.boundsKind(), OdError_InvalidSysvarValue::Bounds::kNone);
    }
    EXPECT_EQ(defaultStore().get_WSCURRENT(), L"Drafting");
    EXPECT_TRUE(env.events.empty());
  }
}

// With no IO manager, or with host interfaces unavailable, any name is stored without asking the
// host, even though the main interface would refuse.
TEST_F(WorkspaceTest, AnyNameWithoutAnIOManager) {
  OrkaHostControl::setIOManager(nullptr);
  main.answer = 0;
  set(db.get(), L"WSCURRENT", text(L"Anything"));
  EXPECT_EQ(defaultStore().get_WSCURRENT(), L"Anything");
  OrkaHostControl::setInterfacesAvailable(false);
  set(db.get(), L"WSCURRENT", text(L"Else"));
  EXPECT_EQ(defaultStore().get_WSCURRENT(), L"Else");
  EXPECT_TRUE(main.asked.empty());
}

// Model space, the default paper space and a further one, each with its own layout.
class PerSpaceTest : public SessionTest {
 protected:
  // The added Layout2 gives a third space, and clearing the events makes each test count only its
  // own notices.
  void SetUp() override {
    SessionTest::SetUp();
    model = db->getModelSpaceId();
    paper = db->getPaperSpaceId();
    extra = db->addPaperSpace(L"Layout2");
    env.take();
  }
  void current(const OdDbObjectId& space) { db->setCurrentSpaceBlockId(space); }
  OdDbObjectId model, paper, extra;
};

// Per-space variables are keyed by space. A by-name read or a plain get follows the current space,
// while getFor and setFor name the space by its block id.
TEST_F(PerSpaceTest, EachSpaceKeepsItsOwnValue) {
  COrkaSessionVarPoll& s = defaultStore();
  current(model);
  set(db.get(), L"LASTMOVEDISP", [] {
    OdResBufPtr rb = OdResBuf::newRb(5009);
    rb->setPoint3d(OdGePoint3d(1, 0, 0));
    return rb;
  }());
  current(paper);
  // A space that was never written reads the default point 0,0,0.
  EXPECT_EQ(s.get_LASTMOVEDISP(), OdGePoint3d(0, 0, 0)) << "a space never set reads the default";
  s.set_LASTMOVEDISP(OdGePoint3d(2, 0, 0));
  current(extra);
  s.set_LASTMOVEDISP(OdGePoint3d(3, 0, 0));
  EXPECT_EQ(s.getFor_LASTMOVEDISP(model), OdGePoint3d(1, 0, 0));
  EXPECT_EQ(s.getFor_LASTMOVEDISP(paper), OdGePoint3d(2, 0, 0));
  EXPECT_EQ(s.getFor_LASTMOVEDISP(extra), OdGePoint3d(3, 0, 0));
  current(paper);
  EXPECT_EQ(get(db.get(), L"LASTMOVEDISP")->getPoint3d(), OdGePoint3d(2, 0, 0));

  // Whole numbers likewise, by name and by block id.
  s.setFor_RKVPMAXIMIZEDSTATE(extra, 1);
  // The value written for extra is not visible while paper is current.
  EXPECT_EQ(get(db.get(), L"RKVPMAXIMIZEDSTATE")->getInt16(), 0);
  current(extra);
  EXPECT_EQ(get(db.get(), L"RKVPMAXIMIZEDSTATE")->getInt16(), 1);
  OdResBufPtr rb;
  s.getResBufFor_RKVPMAXIMIZEDSTATE(model, rb);
  EXPECT_EQ(rb->getInt16(), 0);
  s.setResBufFor_COMPASS(paper, makeInt(290, 1).get());
  EXPECT_EQ(s.getFor_COMPASS(paper), 1);
  // extra is current here, and COMPASS was written only for paper, so this reads 0.
  EXPECT_EQ(s.get_COMPASS(), 0);

  // Initialisation forgets every space.
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, &env);
  // Attaching the store again cleared the values of model, paper and extra alike.
  EXPECT_EQ(s.getFor_LASTMOVEDISP(model), OdGePoint3d(0, 0, 0));
  EXPECT_EQ(s.getFor_COMPASS(paper), 0);
}

// Setting LASTPOINT also sets LASTPOINTINIT to 1 in the same space. Its notices are nested inside
// LASTPOINT's will and changed notices.
TEST_F(PerSpaceTest, LastPointMarksLastPointInitInItsSpace) {
  COrkaSessionVarPoll& s = defaultStore();
  current(paper);
  s.set_LASTPOINT(OdGePoint3d(4, 5, 6));
  EXPECT_EQ(env.take(), events({L"will LASTPOINT", L"will LASTPOINTINIT", L"changed LASTPOINTINIT",
                                L"changed LASTPOINT"}));
  EXPECT_EQ(s.get_LASTPOINTINIT(), 1);
  // Model space was never written, so its init flag and its point stay at their defaults.
  EXPECT_EQ(s.getFor_LASTPOINTINIT(model), 0);
  EXPECT_EQ(s.getFor_LASTPOINT(model), OdGePoint3d(0, 0, 0));
  EXPECT_EQ(s.getFor_LASTPOINT(paper), OdGePoint3d(4, 5, 6));
  s.setFor_LASTPOINT(extra, OdGePoint3d(7, 7, 7));
  // setFor marks the init flag of the space it names, not the current one.
  EXPECT_EQ(s.getFor_LASTPOINTINIT(extra), 1);
  EXPECT_EQ(s.get_LASTPOINT(), OdGePoint3d(4, 5, 6)) << "setting another space moves nothing here";
}

// SAVENAME is stored under the model-space id whichever space is current. A setFor or getFor on
// another space uses that space's own key.
TEST_F(PerSpaceTest, SaveNameIsKeptUnderModelSpace) {
  COrkaSessionVarPoll& s = defaultStore();
  current(paper);
  s.set_SAVENAME(L"plan.dwg");
  current(extra);
  EXPECT_EQ(s.get_SAVENAME(), L"plan.dwg");
  EXPECT_EQ(s.getFor_SAVENAME(model), L"plan.dwg");
  // paper has a key of its own that nothing was written to, so it reads the default.
  EXPECT_EQ(s.getFor_SAVENAME(paper), L"");
  // Its key is the id itself, so an id of any object serves without being opened.
  s.setFor_SAVENAME(db->layerZeroId(), L"odd");
  EXPECT_EQ(s.getFor_SAVENAME(db->layerZeroId()), L"odd");
}

// Both a layer and a layout fail the space check on setFor and getFor. A refused write announces
// nothing.
TEST_F(PerSpaceTest, AnIdThatIsNotASpaceIsRefusedAndChangesNothing) {
  COrkaSessionVarPoll& s = defaultStore();
  s.set_COMPASS(1);
  // The layout id comes from model space's block record. It is a real object, just not a block
  // record.
  const OdDbObjectId layout = OdDbBlockTableRecordPtr(model.safeOpenObject())->getLayoutId();
  for (const OdDbObjectId& notASpace : {db->layerZeroId(), layout}) {
    EXPECT_THROW(s.setFor_COMPASS(notASpace, 1), OdError_NotThatKindOfClass);
    EXPECT_THROW(s.getFor_COMPASS(notASpace), OdError_NotThatKindOfClass);
    EXPECT_THROW(s.setFor_LASTPOINT(notASpace, OdGePoint3d(1, 1, 1)), OdError_NotThatKindOfClass);
  }
  try {
    s.getFor_LASTCOPYDISP(db->layerZeroId());
    ADD_FAILURE() << "opened a layer as a space";
  } catch (const OdError_NotThatKindOfClass& e) {
    // The error names the class the id actually opened as and the block record class it was
    // expected to be.
    EXPECT_EQ(e.fromClass(), OdDbLayerTableRecord::desc());
    EXPECT_EQ(e.toClass(), OdDbBlockTableRecord::desc());
  }
  // An id that opens nothing passes the library's own error through.
  EXPECT_THROW(s.setFor_COMPASS(OdDbObjectId(), 1), OdError);
  // The host's current space is not a space at all.
  current(db->layerZeroId());
  // A by-name read checks the host's current space the same way, so a layer as current space
  // throws.
  EXPECT_THROW(get(db.get(), L"COMPASS"), OdError_NotThatKindOfClass);
  current(model);
  EXPECT_EQ(s.get_COMPASS(), 1);
  // Only the first set_COMPASS was announced, because every refused call before this stayed
  // silent.
  EXPECT_EQ(env.take(), events({L"will COMPASS", L"changed COMPASS"}));
}

TEST_F(PerSpaceTest, RefusedValueLeavesTheCurrentSpaceAlone) {
  COrkaSessionVarPoll& s = defaultStore();
  s.set_COMPASS(1);
  env.take();
  // 2 is above COMPASS's maximum of 1, so the call throws before anything changes in either space.
  EXPECT_THROW(s.setFor_COMPASS(paper, 2), OdError_InvalidSysvarValue);
  EXPECT_EQ(s.get_COMPASS(), 1);
  EXPECT_TRUE(env.events.empty());
  // paper keeps its default 0, and the current space keeps 1.
  EXPECT_EQ(s.getFor_COMPASS(paper), 0);
}

// With no database attached, reads return defaults instead of stored values. Writes through setFor
// and setResBuf do not throw, and nothing they write appears once a database is attached again.
TEST_F(PerSpaceTest, WithoutADatabaseReadsGiveTheDefault) {
  COrkaSessionVarPoll& s = defaultStore();
  s.set_COMPASS(1);
  s.set_SAVENAME(L"kept");
  IOrkaSessionVarPoll::InitializeDefaultPoll(nullptr, nullptr);
  EXPECT_EQ(s.get_COMPASS(), 0);
  EXPECT_EQ(s.get_SAVENAME(), L"");
  OdResBufPtr rb;
  s.getResBuf_LASTPOINT(rb);
  EXPECT_EQ(rb->getPoint3d(), OdGePoint3d(0, 0, 0));
  s.setFor_COMPASS(paper, 1);
  s.setResBuf_COMPASS(makeInt(5003, 1).get());
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, &env);
  EXPECT_EQ(s.getFor_COMPASS(paper), 0);
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// Itanium C++ ABI: a pointer to a virtual member holds 1 + the slot's byte offset.
template <class M>
std::ptrdiff_t slotOf(M member) {
  // The layout follows the Itanium ABI: a function word followed by a this-adjustment word, the
  // same size as the member pointer, which the static_assert checks.
  struct {
    std::ptrdiff_t ptr;
    std::ptrdiff_t adj;
  } rep;
  static_assert(sizeof(member) == sizeof(rep), "Itanium member pointer");
  std::memcpy(&rep, &member, sizeof rep);
  // Subtract the 1 and divide by the pointer size. For example, slot 3 on a 64-bit target holds 1
  // + 3*8 = 25, and (25-1)/8 gives 3.
  return (rep.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// The slots after the interface's (its destructor takes two, then initializeForDatabase):
// 184 ordinary variables with four each, the 7 per-space ones with eight, 4 colours.
TEST(SessionSlots, AccessorsKeepTheirVirtualSlots) {
  using C = COrkaSessionVarPoll;
  // Slots 0 and 1 belong to the destructor, so initializeForDatabase is the first slot after them.
  EXPECT_EQ(slotOf(&C::initializeForDatabase), 2);
  // Each ordinary variable takes four slots in the order getResBuf, get, set, setResBuf.
  // MATCHPROPSTATE fills slots 3 to 6 and the next variable starts at 7.
  EXPECT_EQ(slotOf(&C::getResBuf_MATCHPROPSTATE), 3);
  EXPECT_EQ(slotOf(&C::get_MATCHPROPSTATE), 4);
  EXPECT_EQ(slotOf(&C::set_MATCHPROPSTATE), 5);
  EXPECT_EQ(slotOf(&C::setResBuf_MATCHPROPSTATE), 6);
  EXPECT_EQ(slotOf(&C::getResBuf_3DCONVERSIONMODE), 7);
  // 3 + 184*4 - 1 = 738 is the last slot of the ordinary variables.
  EXPECT_EQ(slotOf(&C::setResBuf_SCREENSIZE), 3 + 184 * 4 - 1);
  // The per-space group starts at 739. Each variable takes eight slots in the order getResBufFor,
  // getResBuf, getFor, get, setFor, set, setResBufFor, setResBuf.
  EXPECT_EQ(slotOf(&C::getResBufFor_SAVENAME), 3 + 184 * 4);
  EXPECT_EQ(slotOf(&C::getResBuf_SAVENAME), 3 + 184 * 4 + 1);
  EXPECT_EQ(slotOf(&C::getFor_SAVENAME), 3 + 184 * 4 + 2);
  EXPECT_EQ(slotOf(&C::get_SAVENAME), 3 + 184 * 4 + 3);
  EXPECT_EQ(slotOf(&C::setFor_SAVENAME), 3 + 184 * 4 + 4);
  EXPECT_EQ(slotOf(&C::set_SAVENAME), 3 + 184 * 4 + 5);
  EXPECT_EQ(slotOf(&C::setResBufFor_SAVENAME), 3 + 184 * 4 + 6);
  EXPECT_EQ(slotOf(&C::setResBuf_SAVENAME), 3 + 184 * 4 + 7);
  // The colours start at 3 + 736 + 56 = 795.
  EXPECT_EQ(slotOf(&C::getResBuf_GFCLR1), 3 + 184 * 4 + 7 * 8);
  // The four colours take four slots each, so the last slot is 3 + 752 + 56 - 1 = 810.
  EXPECT_EQ(slotOf(&C::setResBuf_HPBACKGROUNDCOLOR), 3 + 188 * 4 + 7 * 8 - 1);
}
#endif

}  // namespace
