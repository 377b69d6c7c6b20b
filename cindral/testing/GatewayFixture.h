// GatewayFixture.h - a fake gateway with the usual folders, and the store
// configured for it, for the store's tests.
//
//   TEST_F(GatewayFixture, Something) {
//     auto store = connectedStore();
//     auto inbox = store->getFolder("INBOX");
//   }
#ifndef CINDRAL_TESTING_GATEWAYFIXTURE_H
#define CINDRAL_TESTING_GATEWAYFIXTURE_H

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

#include "cindral/Cindral.h"
#include "cindral/CindralFolder.h"
#include "cindral/CindralMessage.h"
#include "cindral/CindralService.h"
#include "cindral/CindralStore.h"
#include "cindral/testing/FakeGateway.h"

namespace cindral::testing {

inline std::string sampleMessage(int n, const std::string& from = "Alice <alice@example.org>") {
  return "From: " + from + "\r\nTo: bob@example.org\r\nSubject: note " + std::to_string(n) +
         "\r\nDate: Mon, 7 Mar 2005 09:05:31 -0500\r\nMessage-ID: <n" + std::to_string(n) +
         "@example.org>\r\n\r\nBody of note " + std::to_string(n) + ".\r\n";
}

class GatewayFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    gw = std::make_unique<FakeGateway>();
    // The gateway now demands Basic authentication, and connectedStore signs in with this same
    // pair.
    gw->setAccount("alice", "secret");
    gw->addFolder("inbox", "", "inbox");
    gw->addFolder("deleted", "", "deleteditems");
    // The library is pointed at this gateway's base URL and schema namespace, which is why this
    // comes after gw exists.
    Cindral::configure(gw->base(), kFakeSchema);
  }

  std::shared_ptr<CindralStore> store(std::shared_ptr<Session> session = nullptr) {
    // A null session is replaced by a new one. The second argument is std::nullopt, not a URL.
    return CindralStore::create(session ? session : std::make_shared<Session>(), std::nullopt);
  }
  std::shared_ptr<CindralStore> connectedStore() {
    auto s = store();
    // The credentials must match setAccount above, or the gateway answers 401.
    s->connect(std::string("alice"), std::string("secret"));
    return s;
  }
  std::shared_ptr<CindralFolder> openInbox(const std::shared_ptr<CindralStore>& s,
                                           int mode = CindralFolder::READ_WRITE) {
    auto f = s->getFolder("INBOX");
    // mode defaults to READ_WRITE.
    f->open(mode);
    return f;
  }
  // capture: the lines the named logger writes from now on.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> capture(const std::string& name) {
    // The ring buffer keeps only the last 200 lines, and older ones drop out. The "%v" pattern
    // leaves just the message text, so tests can compare lines directly.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
    sink->set_pattern("%v");
    Cindral::logger(name)->sinks().push_back(sink);
    // Remembered so that TearDown can detach the sink again.
    captured_.emplace_back(name, sink);
    return sink;
  }
  void TearDown() override {
    for (auto& [name, sink] : captured_) {
      auto& sinks = Cindral::logger(name)->sinks();
      // Without this the sink would stay on the named logger after the test and keep collecting
      // lines.
      std::erase(sinks, sink);
    }
  }

  std::unique_ptr<FakeGateway> gw;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt>>> captured_;
};

// causeText: the direct cause's text of a messaging error.
inline std::string causeText(const MessagingException& e) { return e.causeMessage(); }

}  // namespace cindral::testing

#endif  // CINDRAL_TESTING_GATEWAYFIXTURE_H
