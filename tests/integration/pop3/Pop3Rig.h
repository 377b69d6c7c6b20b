// Pop3Rig.h - a POP3 proxy listener with the engine's message store in a
// temporary installation folder, for the integration tests.
#ifndef TESTS_INTEGRATION_POP3_POP3RIG_H
#define TESTS_INTEGRATION_POP3_POP3RIG_H

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/TempDir.h"
#include "email/QVConfig.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/pop3proxy/Pop3Filter.h"
#include "email/pop3proxy/pop3proxy.h"

namespace email::pop3proxy::testing {

// KeywordJudge: junk when the message holds "WINNER".
class KeywordJudge : public Judge {
 public:
  // Searches the whole of msg.toString() for "WINNER", so a match in a header such as Subject
  // counts as well as one in the body.
  Verdict classify(const util::Message& msg) override {
    bool junk = msg.toString().find("WINNER") != std::string::npos;
    return junk ? Verdict{true, 0.9, 0.1} : Verdict{false, 0.1, 0.9};
  }
};

// Starts a config, a message store and a POP3 proxy for one test. The destructor stops them in the
// opposite order of their start.
class Pop3Rig {
 public:
  Pop3Rig() {
    config_ = std::make_shared<QVConfig>(dir_.write(
        "Quelvane.cfg", "[Advanced]\nPOP3.Enable=yes\nMax.Messages=1500\nMailing.Lists=news@lists.invalid\n"));
    config_->start();
    store_ = msgmgr::qv::MsgStore::create(config_, dir_.str());
    // Uses the same 1500 as Max.Messages in the config written above.
    store_->setMaxMsgs(1500);
    auto judge = std::make_shared<KeywordJudge>();
    // The filter factory captures only a weak pointer, so the proxy does not keep the store alive.
    // If the store is already gone, the message is not written.
    std::weak_ptr<msgmgr::qv::MsgStore> weakStore = store_;
    proxy_ = std::make_shared<pop3proxy>(0, config_, [judge, weakStore] {
      return std::make_unique<Pop3Filter>(judge, [weakStore](const util::Message& m, bool junk) {
        if (auto s = weakStore.lock()) s->write(&m, junk);
      });
    });
    proxy_->start();
    proxy_->setMsgStore(store_);
    // Polls every 10 ms, up to 500 times (about 5 s), until boundPort() is no longer negative. If
    // the proxy never binds, the constructor still returns and port() stays negative.
    for (int i = 0; i < 500 && proxy_->boundPort() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Pop3Rig() {
    // The proxy stops first, so no filter writes into the store after it stops. Each wait is
    // limited to 5000 ms.
    proxy_->stopThread();
    proxy_->waitEnded(rt::Millis(5000));
    store_->stopThread();
    store_->waitEnded(rt::Millis(5000));
    config_->stopThread();
    config_->waitEnded(rt::Millis(5000));
  }

  int port() const { return proxy_->boundPort(); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // script: the absolute path of a helper script beside this test.
  static std::string script(const std::string& name) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    // Without QV_SOURCE_DIR, the path is relative to the current working directory.
    return std::string(src ? src : ".") + "/tests/integration/pop3/" + name;
  }

  // Returns the .eml names in MsgStore, sorted so that callers can index them by order. If the
  // folder is missing, the list is empty.
  std::vector<std::string> storedFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir_.path() / "MsgStore", ec))
      if (e.is_regular_file() && e.path().extension() == ".eml") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool waitStored(size_t n, std::chrono::seconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::error_code ec;
      auto size = std::filesystem::file_size(dir_.path() / "mailrec.dat", ec);
      // Both conditions must hold together. For example, n = 2 needs at least two .eml files and a
      // readable mailrec.dat of at least 1676 bytes. The loop checks again every 100 ms until
      // limit runs out, then returns false.
      if (storedFiles().size() >= n && !ec && size >= n * 838) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string storeListing() const {
    std::string s;
    // Each name is followed by a space, including the last one, for use in failure messages.
    for (auto& f : storedFiles()) s += f + " ";
    return s;
  }

 private:
  // Declared first, so it is destroyed after the three pointers below.
  common::testing::TempDir dir_;  // removed last, after the threads have ended
  std::shared_ptr<QVConfig> config_;
  std::shared_ptr<msgmgr::qv::MsgStore> store_;
  std::shared_ptr<pop3proxy> proxy_;
};

}  // namespace email::pop3proxy::testing

#endif  // TESTS_INTEGRATION_POP3_POP3RIG_H
