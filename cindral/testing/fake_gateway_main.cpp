// fake_gateway: the tests' WebDAV gateway as a program, for the engine's
// whole-program tests, the benchmark and a user's own checks.
//
//   fake_gateway SETUP [--fault RULE]...   prints "port N" and serves until standard input ends
//
// SETUP lines: "listen ADDRESS PORT", "account USER PASSWORD",
// "folder SEGMENT DISPLAYNAME|- SPECIAL|-", "message SEGMENT READ(0|1) FILE",
// "cookie VALUE", "raw-headers" (header bytes go into listings as they
// stand), "fault RULE". GET /_fake/state and GET /_fake/log show the
// folders and the requests seen.
//
// A fault RULE is "METHOD PATH-PREFIX [KEY=VALUE]..." ("*" for any method or
// path) with the keys status, delay (ms before the answer), trickle (ms
// between the answer's bytes), drop (1: close without an answer), location,
// bodyfile (with status: the answer's XML body is that file's content),
// first (the first matching request it acts on, from 1) and times (how many,
// -1 for all). Examples:
//   --fault "GET * delay=6000 times=1"      the first GET answered after 6 s
//   --fault "MOVE * status=500 times=-1"    every MOVE fails
//   --fault "* * delay=30 times=-1"         every answer 30 ms late
//   --fault "PROPFIND /folders/inbox/ trickle=500"
//   --fault "PROPFIND /folders/inbox/ status=207 bodyfile=/tmp/listing.xml times=-1"
#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cindral/testing/FakeGateway.h"

namespace {

using cindral::testing::Fault;

bool number(const std::string& v, int& out) {
  auto r = std::from_chars(v.data(), v.data() + v.size(), out);
  return !v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size();
}

// parseFault: a RULE as above; false (with the reason) when it is not one.
bool parseFault(const std::string& rule, Fault& f, std::string& why) {
  std::istringstream in(rule);
  std::string method, path, kv;
  if (!(in >> method >> path)) {
    why = "a fault needs a method and a path prefix";
    return false;
  }
  f = Fault{};
  f.method = method == "*" ? "" : method;
  f.pathPrefix = path == "*" ? "" : path;
  while (in >> kv) {
    auto eq = kv.find('=');
    std::string key = kv.substr(0, eq), value = eq == std::string::npos ? "1" : kv.substr(eq + 1);
    int n = 0;
    bool isNumber = number(value, n);
    if (key == "location") {
      f.location = value;
    } else if (key == "bodyfile") {
      std::ifstream file(value, std::ios::binary);
      if (!file) {
        why = "cannot read " + value;
        return false;
      }
      std::ostringstream content;
      content << file.rdbuf();
      f.body = content.str();
    } else if (!isNumber) {
      why = "not a number in " + kv;
      return false;
    } else if (key == "status") {
      f.status = n;
    } else if (key == "delay") {
      f.delayMs = n;
    } else if (key == "trickle") {
      f.trickleMs = n;
    } else if (key == "drop") {
      f.drop = n != 0;
    } else if (key == "first") {
      f.first = n;
    } else if (key == "times") {
      f.times = n;
    } else {
      why = "unknown fault key " + key;
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: fake_gateway SETUP [--fault \"METHOD PATH-PREFIX KEY=VALUE...\"]...\n";
  if (argc < 2) {
    std::cerr << usage;
    return 2;
  }
  std::vector<std::string> faults;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) != "--fault" || i + 1 >= argc) {
      std::cerr << usage;
      return 2;
    }
    faults.push_back(argv[++i]);
  }
  std::ifstream setup(argv[1]);
  if (!setup) {
    std::cerr << "fake_gateway: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::string line, address = "127.0.0.1";
  int port = 0;
  std::vector<std::string> rest;
  while (std::getline(setup, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "listen")
      in >> address >> port;
    else if (word == "fault")
      faults.push_back(line.substr(line.find("fault") + 5));
    else if (!word.empty())
      rest.push_back(line);
  }
  std::vector<Fault> parsed;
  for (const auto& rule : faults) {
    Fault f;
    std::string why;
    if (!parseFault(rule, f, why)) {
      std::cerr << "fake_gateway: bad fault \"" << rule << "\": " << why << "\n";
      return 2;
    }
    parsed.push_back(f);
  }
  cindral::testing::FakeGateway gw(address, port);
  std::vector<std::string> cookies;
  for (const auto& l : rest) {
    std::istringstream in(l);
    std::string word, a, b, c;
    in >> word >> a >> b;
    if (word == "account") {
      gw.setAccount(a, b);
    } else if (word == "folder") {
      in >> c;
      gw.addFolder(a, b == "-" ? "" : b, c == "-" ? "" : c);
    } else if (word == "message") {
      in >> c;
      std::ifstream f(c, std::ios::binary);
      std::stringstream src;
      src << f.rdbuf();
      gw.addMessage(a, src.str(), b == "1");
    } else if (word == "cookie") {
      cookies.push_back(l.substr(7));
    } else if (word == "raw-headers") {
      gw.rawHeaders(true);
    }
  }
  if (!cookies.empty()) gw.setCookies(cookies);
  for (const auto& f : parsed) gw.addFault(f);
  std::cout << "port " << gw.port() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
