// Tests of the engine's calls into qvext: buffers, the Spam.Words test, the
// lock, failures, and the real load path against a stand-in shared library.
#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <future>
#include <thread>

#include "common/testing/TempDir.h"
#include "email/filter/FakeQvext.h"
#include "email/filter/Util.h"
#include "platform/DynamicLibrary.h"

namespace email::filter {
namespace {

using common::testing::TempDir;

// Each test starts with a reset fake installed as the API. TearDown clears it so the next test
// does not see this fake.
class BindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeQvext::reset();
    FakeQvext::install();
  }
  void TearDown() override { QvextBridge::setApiForTesting(nullptr); }
  // Writes the settings file and builds QVConfig from it, discarding whatever the constructor
  // prints to stdout.
  std::unique_ptr<QVConfig> config(const std::string& lines) {
    std::string cfg = dir_.write("Quelvane.cfg", lines);
    testing::internal::CaptureStdout();
    auto c = std::make_unique<QVConfig>(cfg);
    testing::internal::GetCapturedStdout();
    return c;
  }
  TempDir dir_;
};

// According to these expectations, a 9-character input returns " " without calling the library,
// and a 10-character one makes one call. When the fake reports 0 removed, the result is nullopt.
TEST_F(BindingTest, RemoveHtmlTokensCallsOnlyFromTenCharacters) {
  EXPECT_EQ(Util::RemoveHtmlTokens("123456789"), " ");
  EXPECT_EQ(FakeQvext::s().removeCalls, 0);
  EXPECT_EQ(Util::RemoveHtmlTokens("1234567890"), "1234567890");
  EXPECT_EQ(FakeQvext::s().removeCalls, 1);
  FakeQvext::s().removeResult = 0;  // nothing removed
  EXPECT_EQ(Util::RemoveHtmlTokens("1234567890"), std::nullopt);
}

// Slot 0 gives 40 blanks for content and an empty header. For a real slot, the header is trimmed
// of the spaces, tab and line end around it.
TEST_F(BindingTest, RejectedSlotGivesBlanksOrEmptyHeader) {
  EXPECT_EQ(Util::MsgContent(0, 40), std::string(40, ' '));
  EXPECT_EQ(Util::MsgHeader(0, "Subject"), "");
  FakeQvext::s().subject = "  \tHi there \r\n";
  EXPECT_EQ(Util::MsgHeader(3, "Subject"), "Hi there");
}

// libraryWrites says whether the fake fills the output buffer at all. printed is a substring
// expected on stdout; an empty value means no "SPAM Word found" line may appear.
struct VerdictCase {
  const char* name;
  std::string settings;
  std::string libraryVerdict;
  bool libraryWrites;
  std::string subject;
  std::string result;
  std::string printed;
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class VerdictTable : public BindingTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTable, MsgError) {
  auto cfg = config(GetParam().settings);
  FakeQvext::s().verdict = GetParam().libraryVerdict;
  FakeQvext::s().writeVerdict = GetParam().libraryWrites;
  FakeQvext::s().subject = GetParam().subject;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Util::MsgError(*cfg, 1), GetParam().result);
  std::string out = testing::internal::GetCapturedStdout();
  if (GetParam().printed.empty()) {
    EXPECT_EQ(out.find("SPAM Word found"), std::string::npos) << out;
  } else {
    EXPECT_NE(out.find(GetParam().printed), std::string::npos) << out;
  }
}

// The cases cover several situations. A GOOD or ERROR verdict from the library comes back
// unchanged, whatever the subject. "no errors found" starts the Spam.Words test, which matches
// without regard to case and prints the word as it is written in the settings. A blank buffer,
// stray commas and a leading comma all give "". Without the setting, the word tested is
// "QV-UnKnown".
INSTANTIATE_TEST_SUITE_P(
    Verdicts, VerdictTable,
    ::testing::Values(
        VerdictCase{"Good", "Spam.Words=free\n", "GOOD: a@b Oh boy!", true, "free", "GOOD: a@b Oh boy!", ""},
        VerdictCase{"Error", "Spam.Words=free\n", "ERROR: bad subject", true, "x", "ERROR: bad subject", ""},
        VerdictCase{"WordFound", "Spam.Words=free,offer\n", "no errors found", true, "Free Stuff",
                    "ERROR: SPAM word found", "SPAM Word found in Subject: free\n"},
        VerdictCase{"WordAsWritten", "Spam.Words=OFFER\n", "no errors found", true, "best offer",
                    "ERROR: SPAM word found", "SPAM Word found in Subject: OFFER\n"},
        VerdictCase{"NoWord", "Spam.Words=free,offer\n", "no errors found", true, "Hello", "", ""},
        // The library leaves the buffer blank: neither GOOD nor ERROR.
        VerdictCase{"BlankBuffer", "Spam.Words=free,offer\n", "", false, "Hello", "", ""},
        // A stray comma never matches every subject.
        VerdictCase{"StrayCommas", "Spam.Words=free,,offer,\n", "no errors found", true, "Hello", "", ""},
        VerdictCase{"LeadingComma", "Spam.Words=,offer\n", "no errors found", true, "Hello", "", ""},
        VerdictCase{"MissingSettingTestsUnknown", "X=1\n", "no errors found", true, "re: qv-unknown",
                    "ERROR: SPAM word found", "SPAM Word found in Subject: QV-UnKnown\n"},
        // Windows-1252 capitals fold too, whatever the locale.
        VerdictCase{"AccentedFold", "Spam.Words=\xC9T\xC9\n", "no errors found", true, "l'\xE9t\xE9", "ERROR: SPAM word found",
                    "SPAM Word found in Subject: \xC9T\xC9\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Handle 0 makes two MsgDestroy calls and a non-zero handle makes one; both return true.
TEST_F(BindingTest, MsgReleaseTriesTwiceOnZero) {
  EXPECT_TRUE(Util::MsgRelease(0));
  EXPECT_EQ(FakeQvext::s().calls, (std::vector<std::string>{"MsgDestroy:0", "MsgDestroy:0"}));
  FakeQvext::reset();
  EXPECT_TRUE(Util::MsgRelease(4));
  EXPECT_EQ(FakeQvext::s().destroyCalls, 1);
}

// The refused name is reported on stdout and never reaches the library. For DispStr, the expected
// result is 29 blanks, the length of "SpamFilter class instanciated".
TEST_F(BindingTest, XFuncCallRefusesOtherExports) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Util::xFuncCall("GetHtmlTokens", "some text here"), std::nullopt);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("    xFuncCall: "), std::string::npos);
  EXPECT_TRUE(FakeQvext::s().calls.empty());
  EXPECT_EQ(Util::xFuncCall("DispStr", "SpamFilter class instanciated"), std::string(29, ' '));
}

// MsgError runs on another thread with a two-second limit. Finishing within it shows that the
// calls MsgError makes while holding the lock do not take the lock again and block.
TEST_F(BindingTest, MsgErrorHoldsTheLockWithoutDeadlock) {
  auto cfg = config("Spam.Words=x\n");
  auto done = std::async(std::launch::async, [&] { return Util::MsgError(*cfg, 1); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(done.get(), "");
}

// The counters are static because the plain function pointers in QvextApi cannot capture. The 2 ms
// sleep inside each call widens the window in which an unserialised call from the other thread
// would be counted as an overlap.
TEST_F(BindingTest, CallsFromTwoThreadsNeverOverlap) {
  static std::atomic<int> inside{0};
  static std::atomic<int> overlaps{0};
  struct Slow {
    static void enter() {
      if (inside.fetch_add(1) != 0) ++overlaps;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      inside.fetch_sub(1);
    }
    static int32_t header(int32_t, const char*, char**) {
      enter();
      return 1;
    }
    static int32_t create(const char*, int32_t) {
      enter();
      return 1;
    }
  };
  // The api copy stays alive until the end of the test, after both threads have joined, so the
  // pointer passed to the bridge stays valid while they run.
  QvextApi api = FakeQvext::api();
  api.MsgHeader = &Slow::header;
  api.MsgCreate = &Slow::create;
  QvextBridge::setApiForTesting(&api);
  std::thread a([] {
    for (int i = 0; i < 50; ++i) Util::MsgHeader(1, "Subject");
  });
  std::thread b([] {
    for (int i = 0; i < 50; ++i) Util::MsgCreate("0123456789 text");
  });
  a.join();
  b.join();
  EXPECT_EQ(overlaps.load(), 0);
}

// A throw from the native call becomes MissingValueError, and a line naming MsgError and the
// original message goes to stderr.
TEST_F(BindingTest, MsgErrorFailureIsMissingValue) {
  struct Thrower {
    static int32_t error(int32_t, char**) { throw std::runtime_error("native call failed"); }
  };
  QvextApi api = FakeQvext::api();
  api.MsgError = &Thrower::error;
  QvextBridge::setApiForTesting(&api);
  auto cfg = config("X=1\n");
  testing::internal::CaptureStderr();
  EXPECT_THROW(Util::MsgError(*cfg, 1), MissingValueError);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Exception in MsgError() : native call failed"),
            std::string::npos);
}

// The real load path: dlopen of a shared library by absolute path.
class LoadedLibraryTest : public ::testing::Test {
 protected:
  // The fake is cleared so calls go through the library loaded from QV_FAKE_QVEXT_PATH. The test
  // opens the same file itself to reach the fake's control functions. dlopen of one path in one
  // process yields one loaded copy, so those functions change the state the bridge sees.
  void SetUp() override {
    QvextBridge::setApiForTesting(nullptr);
    QvextBridge::setLibraryPath(QV_FAKE_QVEXT_PATH);
    std::string why;
    lib_ = platform::DynamicLibrary::open(QV_FAKE_QVEXT_PATH, &why);
    ASSERT_TRUE(lib_) << why;
    setVerdict_ = reinterpret_cast<void (*)(const char*)>(lib_->symbol("FakeQvextSetVerdict", &why));
    ASSERT_NE(setVerdict_, nullptr) << why;
  }
  // The library's state outlives each test, so the default verdict is put back for the tests that
  // follow.
  void TearDown() override { setVerdict_("no errors found"); }
  std::optional<platform::DynamicLibrary> lib_;
  void (*setVerdict_)(const char*) = nullptr;
};

// forgetForTesting drops any earlier load before each path is tried: first an absolute path that
// does not exist, then a bare name. Each call then falls back to its failure result and logs it to
// stderr. The real path is restored at the end for later tests.
TEST(UnloadableLibrary, EveryCallTakesItsFailureResult) {
  QvextBridge::setApiForTesting(nullptr);
  for (const char* path : {"/nonexistent/libqvext.so", "libqvext.so"}) {
    QvextBridge::forgetForTesting();
    QvextBridge::setLibraryPath(path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Util::MsgCreate("From: a@b\r\n\r\nbody\r\n"), 0);
    EXPECT_EQ(Util::MsgHeader(1, "Subject"), "No header found: [Subject]");
    EXPECT_EQ(Util::MsgContent(1, 10), std::nullopt);
    EXPECT_TRUE(Util::MsgRelease(1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Exception in Util.MsgCreate() : cannot load qvext"), std::string::npos) << err;
    EXPECT_NE(err.find("Exception in MsgContent() : "), std::string::npos) << err;
    EXPECT_NE(err.find("Exception in MsgRelease() : "), std::string::npos) << err;
  }
  QvextBridge::forgetForTesting();
  QvextBridge::setLibraryPath(QV_FAKE_QVEXT_PATH);
}

// For "short" the expected result is -1. An init count of at least 1 shows the library's start-up
// ran before the calls.
TEST_F(LoadedLibraryTest, CallsThroughTheLoadedLibrary) {
  EXPECT_EQ(Util::MsgCreate("From: a@b\r\n\r\nbody\r\n"), 1);
  EXPECT_EQ(Util::MsgCreate("short"), -1);
  EXPECT_EQ(Util::MsgHeader(1, "Subject"), "Hello");
  std::string why;
  auto initCalls = reinterpret_cast<int32_t (*)()>(lib_->symbol("FakeQvextInitCalls", &why));
  EXPECT_GE(initCalls(), 1);
}

// The verdict is 5 + 3067 = 3072 bytes, which exactly fills the buffer and must come back whole.
TEST_F(LoadedLibraryTest, OutputOfExactlyTheBufferSizePasses) {
  TempDir dir;
  std::string cfg = dir.write("q.cfg", "Spam.Words=zzz\n");
  testing::internal::CaptureStdout();
  QVConfig settings(cfg);
  testing::internal::GetCapturedStdout();
  std::string full = "GOOD:" + std::string(3072 - 5, 'x');
  setVerdict_(full.c_str());
  EXPECT_EQ(Util::MsgError(settings, 1), full);
}

// The verdict is 5 + 3172 = 3177 bytes, which is 105 past the 3072-byte buffer. The overrun must
// surface as MissingValueError with a stderr line.
TEST_F(LoadedLibraryTest, OutputPastTheBufferIsCaught) {
  TempDir dir;
  std::string cfg = dir.write("q.cfg", "Spam.Words=zzz\n");
  testing::internal::CaptureStdout();
  QVConfig settings(cfg);
  testing::internal::GetCapturedStdout();
  std::string tooLong = "GOOD:" + std::string(3072 + 100, 'x');
  setVerdict_(tooLong.c_str());
  testing::internal::CaptureStderr();
  EXPECT_THROW(Util::MsgError(settings, 1), MissingValueError);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("wrote past its output buffer"), std::string::npos);
}

}  // namespace
}  // namespace email::filter
