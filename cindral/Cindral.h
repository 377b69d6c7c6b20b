// Cindral.h - what the whole Hotmail store shares: the gateway's address and
// schema namespace, the namespaces of the answers, the User-Agent, the names
// of the session properties, the mail session, and the store's loggers.
//
// The gateway is configured, not built in: the engine calls configure() with
// its base URL (scheme, host and port) and the URI of the Hotmail schema
// namespace before it makes a store; a store made later takes both.
//
//   cindral::Cindral::configure("http://127.0.0.1:8080", "http://schemas.example/hotmail/");
//   std::string url = cindral::Cindral::DEFAULT_URL();   // ".../svcs/hotmail/httpmail.asp"
#ifndef CINDRAL_CINDRAL_H
#define CINDRAL_CINDRAL_H

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace spdlog {
class logger;
}

namespace cindral {

class Cindral {
 public:
  static constexpr const char* NS_DAV = "DAV:";
  static constexpr const char* NS_HTTPMAIL = "urn:schemas:httpmail:";
  static constexpr const char* NS_MAILHEADER = "urn:schemas:mailheader:";
  static constexpr const char* USER_AGENT = "Outlook Express/5.0 (MSIE 5.0; Windows 98; DigExt; MSNIA)";
  // GATEWAY_FILE: the file part of the built-in URL.
  static constexpr const char* GATEWAY_FILE = "svcs/hotmail/httpmail.asp";

  static constexpr const char* PROP_TIMEOUT = "mail.cindral.timeout";
  static constexpr const char* PROP_CONNECTIONTIMEOUT = "mail.cindral.connectiontimeout";
  // The longest a whole request may take, in milliseconds.
  static constexpr const char* PROP_REQUESTTIMEOUT = "mail.cindral.requesttimeout";
  static constexpr const char* PROP_PROXY_HOST = "mail.cindral.proxy.host";
  static constexpr const char* PROP_PROXY_PORT = "mail.cindral.proxy.port";
  static constexpr const char* PROP_PROXY_USERNAME = "mail.cindral.proxy.username";
  static constexpr const char* PROP_PROXY_PASSWORD = "mail.cindral.proxy.password";

  // Time-outs when the session sets none: connect 30 s, 60 s without data,
  // 5 minutes for a whole request.
  static constexpr long DEFAULT_CONNECT_TIMEOUT_MS = 30000;
  static constexpr long DEFAULT_READ_TIMEOUT_MS = 60000;
  static constexpr long DEFAULT_REQUEST_TIMEOUT_MS = 300000;

  // configure sets the gateway's base URL ("http://host:port", a trailing
  // "/" is dropped) and the schema namespace URI, for stores made later.
  static void configure(std::string gatewayBase, std::string schemaUri);
  // DEFAULT_URL: gateway base + "/" + GATEWAY_FILE; "" when no gateway is configured.
  static std::string DEFAULT_URL();
  // schemaNamespace: the configured URI of the Hotmail schema namespace (prefix h).
  static std::string schemaNamespace();

  // logger: the store's logger of that name ("CindralService",
  // "FolderProxy", "CindralFolder"), made on first use; it writes to
  // standard output, warnings and errors by default.
  static std::shared_ptr<spdlog::logger> logger(const std::string& name);
  // setDebug turns the debug level of the store's loggers on or off.
  static void setDebug(bool on);
};

// Session: the mail session a store is made over; a set of named properties.
class Session {
 public:
  Session() = default;
  explicit Session(std::map<std::string, std::string> properties) : props_(std::move(properties)) {}

  // getInstance: a new session over (a copy of) the process-wide property set.
  static std::shared_ptr<Session> getInstance();
  // processProperties: the process-wide property set (nothing in the engine fills it).
  static std::map<std::string, std::string>& processProperties();
  static std::mutex& processPropertiesLock();

  std::optional<std::string> getProperty(const std::string& name) const;
  void setProperty(const std::string& name, std::string value) { props_[name] = std::move(value); }

 private:
  std::map<std::string, std::string> props_;
};

// UrlName: a URL taken apart: scheme, host, port (-1 when absent) and the
// file part (the path and query without the leading "/").
struct UrlName {
  std::string scheme;
  std::string host;
  int port = -1;
  std::string file;

  // parse: "" host when the text is no "scheme://host[:port][/file]" URL.
  static UrlName parse(const std::string& url);
};

}  // namespace cindral

#endif  // CINDRAL_CINDRAL_H
