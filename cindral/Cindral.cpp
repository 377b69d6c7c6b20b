/*
 * Keeps the gateway settings and the store's loggers for the whole process, hands each session its
 * own copy of a shared property map, and takes URLs apart. configure writes the base and schema
 * under the gateway mutex, and DEFAULT_URL and schemaNamespace read them under the same mutex, so
 * readers see one consistent pair. Loggers are found in spdlog's registry or made and registered
 * there once. setDebug records the level for loggers made later and resets the three store loggers
 * now. UrlName::parse returns an empty UrlName for anything it cannot split.
 */
#include "cindral/Cindral.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <charconv>

namespace cindral {

namespace {

// Base URL and schema URI, read and written only while m is held.
struct Gateway {
  std::mutex m;
  std::string base;
  std::string schema;
};

Gateway& gateway() {
  // Never deleted, so a call made while static objects are being destroyed still finds a live
  // object.
  static Gateway* g = new Gateway;  // lives to the end of the process
  return *g;
}

// Read by logger() only when it creates a logger, to pick that logger's starting level.
std::atomic<bool> debugOn{false};
std::mutex loggerMutex;

}  // namespace

void Cindral::configure(std::string gatewayBase, std::string schemaUri) {
  while (!gatewayBase.empty() && gatewayBase.back() == '/') gatewayBase.pop_back();
  Gateway& g = gateway();
  std::lock_guard<std::mutex> lk(g.m);
  g.base = std::move(gatewayBase);
  g.schema = std::move(schemaUri);
}

std::string Cindral::DEFAULT_URL() {
  Gateway& g = gateway();
  std::lock_guard<std::mutex> lk(g.m);
  // With no base configured this gives "" and not "/svcs/...", so callers can tell that nothing is
  // configured.
  if (g.base.empty()) return "";
  return g.base + "/" + GATEWAY_FILE;
}

std::string Cindral::schemaNamespace() {
  Gateway& g = gateway();
  std::lock_guard<std::mutex> lk(g.m);
  return g.schema;
}

std::shared_ptr<spdlog::logger> Cindral::logger(const std::string& name) {
  // The lookup and the registration happen under one lock, so two threads cannot both create and
  // register the same name.
  std::lock_guard<std::mutex> lk(loggerMutex);
  auto l = spdlog::get(name);
  if (!l) {
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    l = std::make_shared<spdlog::logger>(name, sink);
    l->set_pattern("%n %l: %v");
    l->set_level(debugOn ? spdlog::level::debug : spdlog::level::warn);
    // Flushing at trace level flushes after every message.
    l->flush_on(spdlog::level::trace);
    spdlog::register_logger(l);
  }
  return l;
}

void Cindral::setDebug(bool on) {
  debugOn = on;
  // Only these three names are reset; a logger of any other name that already exists keeps its
  // level.
  for (const char* n : {"CindralService", "FolderProxy", "CindralFolder"})
    logger(n)->set_level(on ? spdlog::level::debug : spdlog::level::warn);
}

std::shared_ptr<Session> Session::getInstance() {
  // The lock covers the copy of the shared map that the Session constructor takes by value.
  std::lock_guard<std::mutex> lk(processPropertiesLock());
  return std::make_shared<Session>(processProperties());
}

std::map<std::string, std::string>& Session::processProperties() {
  static auto* p = new std::map<std::string, std::string>;
  return *p;
}

std::mutex& Session::processPropertiesLock() {
  static auto* m = new std::mutex;
  return *m;
}

std::optional<std::string> Session::getProperty(const std::string& name) const {
  auto it = props_.find(name);
  if (it == props_.end()) return std::nullopt;
  return it->second;
}

UrlName UrlName::parse(const std::string& url) {
  UrlName u;
  auto sep = url.find("://");
  // A missing "://" or an empty scheme gives an empty host and port -1.
  if (sep == std::string::npos || sep == 0) return u;
  u.scheme = url.substr(0, sep);
  size_t start = sep + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Anything up to the last '@' is user information and is dropped.
  auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  size_t colon = std::string::npos;
  // A bracketed host keeps its brackets, so "[::1]:25" gives host "[::1]" and port 25.
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return UrlName{};
    u.host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') colon = close + 1;
  } else {
    colon = authority.find(':');
    u.host = authority.substr(0, colon);
  }
  if (colon != std::string::npos) {
    std::string p = authority.substr(colon + 1);
    int port = -1;
    auto r = std::from_chars(p.data(), p.data() + p.size(), port);
    // The port must be digits only, within 0..65535. "h:99999" or "h:8x" rejects the whole URL,
    // while "h:" leaves the port at -1.
    if (!p.empty() && (r.ec != std::errc() || r.ptr != p.data() + p.size() || port < 0 || port > 65535))
      return UrlName{};
    if (!p.empty()) u.port = port;
  }
  if (end != std::string::npos) {
    u.file = url.substr(end);
    if (!u.file.empty() && u.file[0] == '/') u.file.erase(0, 1);
  }
  return u;
}

}  // namespace cindral
