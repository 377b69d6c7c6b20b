/*
 * Tests wavDurationMs against WAV headers built byte by byte. Tests playSoundFile against a
 * SoundOutput that either reports the end at once or never does, using a temporary 200 ms WAV
 * file. The helpers build chunks as the reader expects them: little-endian sizes and a pad byte
 * after an odd body.
 */
#include "platform/Sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace platform {
namespace {

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xff);
  return s;
}

std::string chunk(const std::string& id, const std::string& body) {
  std::string s = id + le32(uint32_t(body.size())) + body;
  // An odd body is padded to even length, as the reader skips it, so "abc" becomes 8 + 3 + 1
  // bytes.
  if (body.size() & 1) s += '\0';
  return s;
}

// fmt: PCM, mono, 22050 Hz, 16 bits: 44100 bytes a second.
std::string fmt(uint32_t byteRate = 44100) {
  // A 16-byte fmt body with the byte rate at its offset 8, which is where wavDurationMs reads it.
  return chunk("fmt ", std::string("\x01\x00\x01\x00", 4) + le32(22050) + le32(byteRate) + std::string("\x02\x00\x10\x00", 4));
}

// The RIFF size counts "WAVE" and every chunk after it.
std::string wav(const std::string& chunks) { return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }

// A data chunk header claiming size bytes (only the header is given).
std::string dataHeader(uint32_t size) { return "data" + le32(size); }

TEST(WavDuration, FromTheFormatAndDataChunks) {
  // Worked cases: the 3-byte LIST chunk plus its pad moves data from 36 to 48. A size of
  // 0xfffffff0 runs past head. The truncated fmt claims 16 body bytes but has only 4.
  struct Case {
    const char* name;
    std::string head;
    std::optional<int64_t> ms;
  } cases[] = {
      {"a fifth of a second", wav(fmt() + dataHeader(8820)), 200},
      {"another chunk first, odd-sized", wav(fmt() + chunk("LIST", "abc") + dataHeader(44100)), 1000},
      {"largest data size", wav(fmt() + dataHeader(0xffffffffu)), int64_t(0xffffffffull * 1000 / 44100)},
      {"no data chunk", wav(fmt()), std::nullopt},
      {"data before fmt", wav(dataHeader(100) + fmt()), std::nullopt},
      {"zero byte rate", wav(fmt(0) + dataHeader(100)), std::nullopt},
      {"not RIFF", "RIFX" + wav(fmt() + dataHeader(8820)).substr(4), std::nullopt},
      {"chunk running past the bytes", wav(fmt() + "LIST" + le32(0xfffffff0u) + dataHeader(8820)), std::nullopt},
      {"truncated fmt", wav(fmt().substr(0, 12)), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wavDurationMs(c.head), c.ms);
  }
}

// An output that starts every sound and reports its end only when told.
class StandIn : public SoundOutput {
 public:
  explicit StandIn(bool reportsEnd) : reportsEnd_(reportsEnd) {}
  bool play(const std::string&, Done done, std::string*) override {
    // done runs inside play, so the end is already reported before playSoundFile starts to wait.
    if (reportsEnd_) done(true, "");
    return true;
  }
  void cancel() override { ++cancels; }
  std::atomic<int> cancels{0};

 private:
  bool reportsEnd_;
};

class SoundFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the fixture's address keep concurrent runs from sharing a file.
    path_ = (std::filesystem::temp_directory_path() /
             ("qv-sound-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              std::to_string(reinterpret_cast<uintptr_t>(this)) + ".wav"))
                .string();
    // A header claiming 8820 bytes at 44100 a second, which is 200 ms, followed by those bytes.
    std::ofstream(path_, std::ios::binary) << wav(fmt() + dataHeader(8820)) << std::string(8820, '\0');
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(SoundFile, ASoundWhoseEndIsNeverReportedIsCancelledAfterItsLengthAndTheGraceTime) {
  StandIn out(false);
  std::string why;
  auto t0 = std::chrono::steady_clock::now();
  // With a grace of 300 ms, the limit is 200 + 300 = 500 ms.
  EXPECT_EQ(playSoundFile(path_, out, &why, 300), SoundResult::TimedOut);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(500));  // 200 ms of sound + 300 ms
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(out.cancels, 1);
  EXPECT_NE(why.find("within 500 ms"), std::string::npos) << why;
}

TEST_F(SoundFile, AReportedEndIsPlayedAndAMissingFileFails) {
  StandIn out(true);
  std::string why;
  EXPECT_EQ(playSoundFile(path_, out, &why), SoundResult::Played);
  EXPECT_EQ(playSoundFile(path_ + ".missing", out, &why), SoundResult::Failed);
  EXPECT_NE(why.find("cannot read"), std::string::npos) << why;
  EXPECT_EQ(out.cancels, 0);
}

}  // namespace
}  // namespace platform
