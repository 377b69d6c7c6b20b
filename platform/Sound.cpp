#include "platform/Sound.h"

#include <canberra.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace platform {

namespace {
struct Done {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  int code = 0;
};

void onFinished(ca_context*, uint32_t, int code, void* data) {
  auto* d = static_cast<Done*>(data);
  std::lock_guard<std::mutex> g(d->m);
  d->finished = true;
  d->code = code;
  d->cv.notify_all();
}
}  // namespace

bool playSoundFile(const std::string& path, std::string* why) {
  if (::access(path.c_str(), R_OK) != 0) {
    if (why) *why = "cannot read " + path;
    return false;
  }
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(path, ec).string();
  ca_context* ctx = nullptr;
  int rc = ca_context_create(&ctx);
  if (rc == CA_SUCCESS) rc = ca_context_open(ctx);
  if (rc != CA_SUCCESS) {
    if (why) *why = std::string("no sound device: ") + ca_strerror(rc);
    if (ctx) ca_context_destroy(ctx);
    return false;
  }
  Done done;
  ca_proplist* props = nullptr;
  ca_proplist_create(&props);
  ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, absolute.c_str());
  rc = ca_context_play_full(ctx, 1, props, onFinished, &done);
  ca_proplist_destroy(props);
  if (rc == CA_SUCCESS) {
    std::unique_lock<std::mutex> lk(done.m);
    done.cv.wait(lk, [&] { return done.finished; });
    rc = done.code;
  }
  ca_context_destroy(ctx);
  if (rc != CA_SUCCESS) {
    if (why) *why = std::string("cannot play ") + path + ": " + ca_strerror(rc);
    return false;
  }
  return true;
}

}  // namespace platform
