#include "email/Quelvane.h"

#include <charconv>
#include <exception>

#include "common/LaunchToken.h"
#include "common/Cp1252.h"
#include "common/LockFile.h"
#include "common/MailRecord.h"
#include "common/ProgramNames.h"
#include "email/DropShelf.h"
#include "email/ExceptionDisplay.h"
#include "email/PlaySound.h"
#include "email/RetrainBAO.h"
#include "email/SocketHandover.h"
#include "email/filter/SpamFilter.h"
#include "email/filter/ModelFile.h"
#include "email/hotmail/HOTMAIL.h"
#include "email/imap/IMAP.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/pop3proxy/pop3proxy.h"
#include "email/retrain/CorpusFiles.h"
#include "email/rt/Log.h"
#include "email/rt/Process.h"
#include "email/util/TlsServers.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Time.h"

namespace email {

const std::vector<CleanupFile> kStartupCleanup = {
    {"qv.reload", "STARTUP : Deleting Reload Flag"},
    {"qv.retrain", "STARTUP : Deleting Retrain Flag"},
    {"qv.restart", "STARTUP : Deleting Restart Flag"},
    {"mailrec.lock", "STARTUP : Deleting MailRec LOCK flag"},
    {"tempCFG", "STARTUP : Deleting tempCFG"},
    {"app.log", "STARTUP : Deleting app.log"},
    {"mailrec.dat", "STARTUP : Deleting mailrec.dat"},
    {"AddrRead", "STARTUP : Deleting AddrRead"},
};

std::string dateLine(int64_t ms) { return platform::formatLocal(ms, "%a %b %d %H:%M:%S %Z %Y"); }

std::string realNumber(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::optional<int> temporaryOwner(std::string_view name) {
  size_t at = name.rfind(".tmp");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view rest = name.substr(at + 4);
  // "<name>.tmp<pid>", or "<name>.tmp<pid>.<serial>" (a lock's private file)
  size_t dot = rest.find('.');
  std::string_view pid = rest.substr(0, dot);
  auto digits = [](std::string_view s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  if (!digits(pid) || (dot != std::string_view::npos && !digits(rest.substr(dot + 1)))) return std::nullopt;
  int value = 0;
  for (char c : pid) value = value * 10 + (c - '0');
  return value;
}

bool isLiveProcessOfThisProgram(int pid) {
  auto name = platform::processProgramName(pid);
  if (!name) return false;
  static const std::optional<std::string> self = platform::processProgramName(platform::currentProcessId());
  // The system's other programs (the retrain tool) write beside the engine
  // with the same naming: a live one keeps its file too.
  return (self && common::equalsNoCase(*name, *self)) || common::programFile(*name).has_value();
}

void removeLeftoverTemporaries(const std::string& folder) {
  auto names = platform::listDirectory(folder);
  if (!names) return;
  for (const auto& name : *names) {
    auto pid = temporaryOwner(name);
    if (!pid || isLiveProcessOfThisProgram(*pid)) continue;
    std::string path = folder == "." ? name : folder + "/" + name;
    if (platform::directoryExists(path)) continue;
    rt::out("STARTUP : Deleting " + path);
    platform::deleteFile(path);
  }
}

namespace {

void deleteLeftover(const std::string& path) {
  if (!platform::isRegularFile(path)) return;
  rt::out("STARTUP : Deleting " + path);
  platform::deleteFile(path);
}

}  // namespace

void removeInterruptedWrites(const QVConfig& cfg) {
  std::string model = cfg.getStringParam("Arrays.Location");
  if (model != QVConfig::kUnknown) deleteLeftover(model + ".tmp");
  std::string data = cfg.getStringParam("RetrainBAO.Location");
  if (platform::isSymlink(data)) return;
  for (const char* corpus : {"/HAMM", "/SPAM"}) {
    std::string folder = data + corpus;
    if (platform::isSymlink(folder)) continue;
    auto names = platform::listRealDirectory(folder);
    if (!names) continue;
    for (const auto& name : *names)
      if (name.ends_with(retrain::kUnfinishedCopy)) deleteLeftover(folder + "/" + name);
  }
}

void startupCleanup() {
  try {
    for (const auto& c : kStartupCleanup) {
      if (!platform::fileExists(c.file)) continue;
      if (std::string_view(c.file) == common::kMailTableLock) {
        // A lock file is stale when nobody holds it, whatever process id it
        // names; a writer that holds it (the retrain tool) keeps it.
        if (common::LockFile::isHeld(c.file)) {
          auto owner = common::LockFile::ownerOf(c.file);
          rt::out("STARTUP : MailRec LOCK held" + (owner ? " by process " + std::to_string(*owner) : std::string()) +
                  ", left in place");
          continue;
        }
        rt::out(c.line);
        common::LockFile::removeStale(c.file);
        continue;
      }
      rt::out(c.line);
      platform::deleteFile(c.file);
    }
    removeLeftoverTemporaries(".");
    removeLeftoverTemporaries(msgmgr::qv::MsgStore::kFolder);
    // The retrain window writes its drops there under a temporary name too.
    removeLeftoverTemporaries(std::string(msgmgr::qv::MsgStore::kFolder) + "/New");
  } catch (const std::exception&) {
    rt::out("ERROR opening qv. file");
    rt::sleepUninterrupted(rt::Millis(5000));
  }
}

Quelvane::Quelvane(std::string_view word, platform::InheritedListeners held) {
  starttime_ = platform::nowMillis();
  supervised_ = held.named;
  if (held.named && held.supervisor > 0) {
    supervisor_ = held.supervisor;
    supervisorProgram_ = platform::processProgramPath(supervisor_).value_or("");
    if (supervisorProgram_.empty()) supervisor_ = 0;
  }
  if (!held.fds.empty()) {
    std::string why;
    heldListeners_ = platform::TcpListener::adopt(held.fds, why);
    if (!heldListeners_) rt::out("[POP3PROXY] the sockets handed down cannot be used: " + why);
    // The engine keeps one copy of each.
    for (int fd : held.fds) platform::closeDescriptor(fd);
  }
  if (word == common::kPOP3DebugWord) {
    debugPOP3 = true;
  } else if (word == common::kIMAPDebugWord) {
    debugIMAP = true;
  } else if (word == common::kLogWord || word.find("debug") != std::string_view::npos) {
    debug = debugPOP3 = debugIMAP = true;
  }
  startUp();
}

Quelvane::~Quelvane() = default;

bool Quelvane::wait(int n) { return rt::sleepSeconds(n); }

void Quelvane::startOrRetry(std::shared_ptr<rt::ServiceThread> service) {
  if (!service->start()) notStarted_.push_back(std::move(service));
}

void Quelvane::startUp() {
  // The classifier plays the notification sound on a thread of its own.
  filter::SpamFilter::setSoundStarter([] { PlaySound::play(); });
  qvConfig_.reset();
  qvConfig_ = std::make_shared<QVConfig>(confFile_ + "," + wordFile_ + "," + filterCFG_);
  qvConfig_->start();
  while (qvConfig_->stopped) {
    rt::sleepUninterrupted(rt::Millis(200));
    if (!qvConfig_->isAlive() && qvConfig_->stopped) qvConfig_->start();  // no thread was created
  }
  rt::out("QVConfig is running");
  removeInterruptedWrites(*qvConfig_);

  msgStore_.reset();
  msgStore_ = msgmgr::qv::MsgStore::create(qvConfig_);
  if (!msgStore_->isAlive()) notStarted_.push_back(msgStore_);  // its thread could not be created
  int maxMsgs = qvConfig_->getIntParam("Max.Messages");
  msgStore_->setMaxMsgs(maxMsgs == -1 ? 1500 : maxMsgs);
  rt::out("MsgStore is available");

  bao_.reset();
  loadModel();
  startRetrainBAO();
  rt::out("BAO is available");

  startPOP3Proxy();
  rt::out("POP3Proxy is online");
  // A watchdog started while this engine serves takes over its sockets.
  handover_ = std::make_shared<SocketHandover>(platform::executableDirectory(), [this] { return socketsToHandOver(); });
  startOrRetry(handover_);

  startIMAP();
  rt::out("IMAP is online");

  startHotMail();
  rt::out("HOTMAIL is online");

  auto reminder = std::make_shared<DropShelf>(qvConfig_);
  startOrRetry(reminder);
  rt::out("DropShelf trigger is online");
}

void Quelvane::loadModel() {
  std::string path = qvConfig_->getStringParam("Arrays.Location");
  if (!platform::fileExists(path)) {
    rt::err(path + " does not exist.");
    rt::endProcess(4);
  }
  try {
    bao_ = std::make_shared<const filter::BooleanArrays>(filter::ModelFile::load(path));
  } catch (const filter::ModelLoadError& e) {
    rt::err(e.engineLine(path));
    rt::endProcess(e.exitStatus());
  }
}

void Quelvane::startRetrainBAO() {
  retrainBAO_ = std::make_shared<RetrainBAO>(bao_, qvConfig_);
  startOrRetry(retrainBAO_);
}

std::shared_ptr<const platform::TcpListener> Quelvane::socketsToHandOver() {
  std::lock_guard<std::mutex> g(handOverMutex_);
  if (supervised_) return heldListeners_;
  if (!handedOver_ && p3p_) handedOver_ = p3p_->shareListener();
  return handedOver_;
}

void Quelvane::followTakers() {
  bool watched = handover_ && handover_->watched();
  // The watchdog that started this engine: its process id naming another
  // program (or none) means that it has gone.
  bool starterGone = supervisor_ > 0 && platform::processProgramPath(supervisor_).value_or("") != supervisorProgram_;
  std::lock_guard<std::mutex> g(handOverMutex_);
  if (starterGone) {
    supervisor_ = 0;
    if (supervised_ && !supervisedByTaker_) {
      if (watched) {
        // A watchdog that took the sockets over supervises from now on.
        supervisedByTaker_ = true;
      } else {
        rt::out("[POP3PROXY] the watchdog that started the engine has gone; the engine serves the port itself");
        supervised_ = false;
        heldListeners_.reset();
        handedOver_.reset();
        return;
      }
    }
  }
  if (watched && !supervised_) {
    // A watchdog holds this engine's sockets from now on: a changed port
    // ends the engine so that the watchdog opens the new one.
    if (!handedOver_ && p3p_) handedOver_ = p3p_->shareListener();
    if (!handedOver_) return;
    heldListeners_ = handedOver_;
    supervised_ = true;
    supervisedByTaker_ = true;
  } else if (!watched && supervisedByTaker_) {
    // That watchdog has gone (killed, logged out): nobody would start the
    // engine again, so the engine serves a changed port itself.
    rt::out("[POP3PROXY] the watchdog that held the proxy's sockets has gone; the engine serves the port itself");
    supervised_ = false;
    supervisedByTaker_ = false;
    heldListeners_.reset();
    handedOver_.reset();
  } else if (!watched && !supervised_) {
    // Copies handed to an asker that has gone are not kept: they would hold
    // a port the proxy no longer serves.
    handedOver_.reset();
  }
}

void Quelvane::startPOP3Proxy() {
  if (p3p_ && p3p_->bindError) wait(10);
  followTakers();
  {
    std::lock_guard<std::mutex> g(handOverMutex_);
    p3p_.reset();
  }
  bool enabled = qvConfig_->getBoolParam("POP3.Enable");
  int port = qvConfig_->getIntParam("POP3.Port");
  if (supervised_) {
    if (heldListeners_ ? (!enabled || heldListeners_->port() != port) : enabled) {
      if (!heldListeners_) {
        // The supervisor could not open the port (another program holds it);
        // it keeps trying and starts the engine again once it has it.
        if (!waitingSaid_)
          rt::out("[POP3PROXY] the supervisor holds no socket on port " + std::to_string(port) +
                  " yet; the proxy starts when it has one");
        waitingSaid_ = true;
        return;
      }
      rt::out(enabled ? "POP3Proxy : POP3.Port is now " + std::to_string(port) + " (was " +
                            std::to_string(heldListeners_->port()) + "): restarting to serve on it"
                      : "POP3Proxy : POP3.Enable is off: restarting without the proxy");
      qvConfig_->restart = true;
      return;
    }
    if (!enabled) return;
  } else if (!enabled) {
    return;
  }
  pop3proxy::SessionOptions sessions;
  sessions.tlsServers = &util::TlsServers::shared();
  auto p3p = std::make_shared<pop3proxy::pop3proxy>(port, bao_, qvConfig_, sessions);
  if (heldListeners_) p3p->useListeners(heldListeners_);
  {
    std::lock_guard<std::mutex> g(handOverMutex_);
    p3p_ = p3p;
  }
  pop3proxy::pop3proxy::setDEBUG(debugPOP3);
  p3p_->start();
  p3p_->setMsgStore(msgStore_);
}

bool Quelvane::proxySettingsChanged() {
  return !qvConfig_->getBoolParam("POP3.Enable") || qvConfig_->getIntParam("POP3.Port") != p3p_->port();
}

void Quelvane::startIMAP() {
  // A frequency at or below 0 (a missing value reads -1) switches IMAP off.
  int f = qvConfig_->getIntParam("IMAP.Frequency");
  if (f <= 0) return;
  imap_.reset();
  imap::IMAP::Options options;
  options.loginBackoff = imapLogin_;
  options.tlsServers = &util::TlsServers::shared();
  imap_ = std::make_shared<imap::IMAP>(debugIMAP, bao_, qvConfig_, options);
  // The client connects on its own thread: a server that never answers
  // does not hold the supervisor.
  imap_->start();
  imap_->setMsgStore(msgStore_);
  if (imapWatchDog_) imapWatchDog_->stopThread();
  imapWatchDog_ = std::make_shared<IMAP_WatchDog>(f, imap_);
  imapWatchDog_->start();
}

void Quelvane::startHotMail() {
  // At or below 0 the Hotmail service is off.
  if (qvConfig_->getIntParam("HOTMAIL.Frequency") <= 0) return;
  hotmail_.reset();
  hotmail_ = hotmail::HOTMAIL::create(debugIMAP, bao_, qvConfig_);
  hotmail_->setLoginBackoff(hotmailLogin_);
  hotmail_->setMsgStore(msgStore_);
  hotmail_->start();
}

void Quelvane::superviseHotMail() {
  if (hotmail_ && !qvConfig_->restart) {
    if (!hotmail_->isAlive()) {
      // An ended client whose service was switched off is let go, so that
      // it costs no pause in every cycle.
      if (qvConfig_->getIntParam("HOTMAIL.Frequency") <= 0) {
        hotmail_.reset();
        return;
      }
      wait(5);
      startHotMail();
    }
  } else if (!hotmail_ && !qvConfig_->restart && qvConfig_->getIntParam("HOTMAIL.Frequency") > 0) {
    startHotMail();
  }
}

void Quelvane::loop() {
  endtime_ = platform::nowMillis();
  if (debug || debugPOP3 || debugIMAP)
    rt::out("Startup time : " + realNumber(double(endtime_ - starttime_) / 1000.0) + " seconds");
  rt::out(dateLine(platform::nowMillis()) + " : Quelvane online");
  starttime_ = platform::nowMillis();
  for (;;) {
    // SIGTERM and SIGINT (a logout, a shutdown, the watchdog's polite stop)
    // take the same way out as "qv.restart".
    wait(1);
    if (rt::stopRequested()) qvConfig_->restart = true;
    followTakers();
    // Services whose thread the system could not create are tried again.
    std::erase_if(notStarted_, [](const auto& service) { return service->start(); });
    if (imap_ && !qvConfig_->restart) {
      // An ended client, or a live one whose stuck detector gave up on it,
      // is replaced by a new client with a new connection.
      if (!imap_->isAlive() || (imapWatchDog_ && !imapWatchDog_->isAlive())) {
        wait(5);
        startIMAP();
      }
    } else if (!imap_ && !qvConfig_->restart && qvConfig_->getIntParam("IMAP.Frequency") > 0) {
      startIMAP();
    }
    superviseHotMail();
    if (p3p_) {
      // A changed POP3.Port or POP3.Enable closes the proxy's sockets within
      // a cycle; the next cycle opens the new port (or, under a supervisor,
      // ends the engine so that the supervisor opens it).
      if (!qvConfig_->restart && p3p_->isAlive() && proxySettingsChanged()) {
        rt::out("POP3Proxy : POP3.Enable or POP3.Port changed: closing port " + std::to_string(p3p_->port()));
        p3p_->stopThread();
        p3p_->waitEnded(rt::Millis(5000));
      }
      if (!qvConfig_->restart && !p3p_->isAlive()) {
        if (debugPOP3) rt::out("\r\nRestarting POP3 Proxy thread...");
        startPOP3Proxy();
      }
    } else if ((qvConfig_->getBoolParam("POP3.Enable") || heldListeners_) && !qvConfig_->restart) {
      startPOP3Proxy();
    }
    if (qvConfig_->restart) break;
  }
  rt::out("Quelvane exiting : Stopping all threads");
  stopThreads();
  // What the producers handed over is written before the process ends.
  if (size_t lost = msgStore_->flush(kStoreFlush))
    rt::out("MsgStore: " + std::to_string(lost) + " queued message" + (lost == 1 ? "" : "s") +
            " could not be stored before the end");
  rt::out(dateLine(platform::nowMillis()) + " : Quelvane offline");
}

void Quelvane::stopThreads() {
  qvConfig_->stopThread();
  if (retrainBAO_) retrainBAO_->stopThread();
  if (p3p_) p3p_->stopThread();
  if (imapWatchDog_) imapWatchDog_->stopThread();
  if (imap_) imap_->stopThread();
  if (hotmail_) hotmail_->stopThread();
  wait(3);
}

int engineMain(int argc, char** argv) {
  int args = argc - 1;
  if (args < 1 || args > 3) return 0;
  if (!common::isLaunchToken(argv[1])) return 0;
  std::string_view word = args >= 2 ? std::string_view(argv[args]) : std::string_view();
  if (word == common::kLogWord) {
    if (!rt::redirectStdout("Quelvane.log")) {
      rt::err("ExceptionDisplay: cannot open Quelvane.log for writing");
      rt::out("ERROR opening Quelvane.log");
      return 0;
    }
  }
  // Named first, before any thread looks at the environment.
  auto held = platform::takeInheritedListeners();
  startupCleanup();
  rt::flushAll();
  Quelvane engine(word, std::move(held));
  engine.loop();
  return 0;
}

}  // namespace email
