/*
 * Plays one sound file through a SoundOutput and waits, with a bound, for the output to report its
 * end. playSoundFile takes the length from the file's first bytes through wavDurationMs, or
 * kUnknownSoundMs, and adds the grace time to get the limit. It then starts the sound and blocks
 * on a condition variable that the done callback signals. CanberraOutput puts libcanberra behind
 * SoundOutput: play starts the file with id 1, and cancel, also run by the destructor, stops id 1
 * and destroys the context.
 */
#include "platform/Sound.h"

#include <canberra.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace platform {

namespace {

// Reads four bytes at at as a little-endian number, so the caller must have checked that at + 4
// fits in s. The uint8_t cast keeps bytes of 0x80 and above from sign-extending.
uint32_t le32(std::string_view s, size_t at) {
  auto b = [&](size_t i) { return uint32_t(uint8_t(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

class CanberraOutput final : public SoundOutput {
 public:
  explicit CanberraOutput(ca_context* ctx) : ctx_(ctx) {}
  ~CanberraOutput() override { cancel(); }

  bool play(const std::string& absolutePath, Done done, std::string* why) override {
    // done_ is set before the sound starts, since the completion callback may run on the sound
    // system's thread as soon as play_full has begun.
    done_ = std::move(done);
    ca_proplist* props = nullptr;
    ca_proplist_create(&props);
    ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, absolutePath.c_str());
    int rc = ca_context_play_full(ctx_, 1, props, &CanberraOutput::finished, this);
    ca_proplist_destroy(props);
    if (rc != CA_SUCCESS) {
      if (why) *why = std::string("cannot play ") + absolutePath + ": " + ca_strerror(rc);
      return false;
    }
    return true;
  }

  // Destroying the context ends its sounds; no callback follows.
  void cancel() override {
    if (!ctx_) return;
    ca_context_cancel(ctx_, 1);
    ca_context_destroy(ctx_);
    ctx_ = nullptr;
  }

 private:
  static void finished(ca_context*, uint32_t, int code, void* data) {
    auto* self = static_cast<CanberraOutput*>(data);
    if (self->done_) self->done_(code == CA_SUCCESS, code == CA_SUCCESS ? std::string() : ca_strerror(code));
  }

  ca_context* ctx_;
  Done done_;
};

}  // namespace

std::optional<int64_t> wavDurationMs(std::string_view head) {
  if (head.size() < 12 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE") return std::nullopt;
  uint32_t byteRate = 0;
  size_t at = 12;
  // Walks the chunks after the 12-byte RIFF header, and each chunk's 8-byte id and size must lie
  // inside head. Example: fmt at 12 with size 16 ends at 36, so the next chunk starts at 36.
  while (at + 8 <= head.size()) {
    std::string_view id = head.substr(at, 4);
    uint32_t size = le32(head, at + 4);
    size_t body = at + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > head.size()) return std::nullopt;
      byteRate = le32(head, body + 8);
    } else if (id == "data") {
      if (byteRate == 0) return std::nullopt;
      // The multiplication is done in 64 bits, so a size up to 0xffffffff times 1000 cannot
      // overflow. For example, 8820 bytes at 44100 bytes a second gives 200 ms.
      return int64_t(uint64_t(size) * 1000 / byteRate);
    }
    // Chunks are padded to an even size.
    uint64_t next = uint64_t(body) + size + (size & 1);
    if (next > head.size()) return std::nullopt;
    at = size_t(next);
  }
  return std::nullopt;
}

std::unique_ptr<SoundOutput> systemSoundOutput(std::string* why) {
  ca_context* ctx = nullptr;
  int rc = ca_context_create(&ctx);
  if (rc == CA_SUCCESS) rc = ca_context_open(ctx);
  if (rc != CA_SUCCESS) {
    if (why) *why = std::string("no sound device: ") + ca_strerror(rc);
    if (ctx) ca_context_destroy(ctx);
    return nullptr;
  }
  return std::make_unique<CanberraOutput>(ctx);
}

SoundResult playSoundFile(const std::string& path, SoundOutput& out, std::string* why, int64_t graceMs) {
  std::string head(4096, '\0');
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      if (why) *why = "cannot read " + path;
      return SoundResult::Failed;
    }
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
  }
  // A file that is not a readable WAV waits kUnknownSoundMs plus the grace time. A 200 ms WAV with
  // the default grace waits 5200 ms.
  int64_t limitMs = wavDurationMs(head).value_or(kUnknownSoundMs) + graceMs;
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).string();

  // Shared with the callback, which may come late, from the sound system's thread.
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    bool ok = false;
    std::string why;
  };
  // The state is held by shared_ptr, so a callback that arrives after this function has returned
  // still writes to live state.
  auto st = std::make_shared<State>();
  std::string startWhy;
  bool started = out.play(
      absolute,
      [st](bool ok, const std::string& w) {
        std::lock_guard<std::mutex> g(st->m);
        st->finished = true;
        st->ok = ok;
        st->why = w;
        st->cv.notify_all();
      },
      &startWhy);
  if (!started) {
    if (why) *why = startWhy;
    return SoundResult::Failed;
  }
  std::unique_lock<std::mutex> lk(st->m);
  // The predicate covers a done that already ran inside play, before this wait began, and it also
  // covers spurious wake-ups.
  if (!st->cv.wait_for(lk, std::chrono::milliseconds(limitMs), [&] { return st->finished; })) {
    // The lock is released before cancel, so a callback running while the sound is stopped can
    // take it.
    lk.unlock();
    out.cancel();
    if (why) *why = path + " did not finish playing within " + std::to_string(limitMs) + " ms";
    return SoundResult::TimedOut;
  }
  if (!st->ok) {
    if (why) *why = "cannot play " + path + ": " + st->why;
    return SoundResult::Failed;
  }
  return SoundResult::Played;
}

bool playSoundFile(const std::string& path, std::string* why) {
  // The file is checked before any sound device is opened, so a missing file fails without one.
  if (::access(path.c_str(), R_OK) != 0) {
    if (why) *why = "cannot read " + path;
    return false;
  }
  auto out = systemSoundOutput(why);
  if (!out) return false;
  return playSoundFile(path, *out, why) == SoundResult::Played;
}

}  // namespace platform
