// fake_gateway: the tests' WebDAV gateway as a program, for the engine's
// whole-program tests and the benchmark.
//
//   fake_gateway SETUP     prints "port N" and serves until standard input ends
//
// SETUP lines: "listen ADDRESS PORT", "account USER PASSWORD",
// "folder SEGMENT DISPLAYNAME|- SPECIAL|-", "message SEGMENT READ(0|1) FILE",
// "cookie VALUE". GET /_fake/state and GET /_fake/log show the folders and
// the requests seen.
#include <fstream>
#include <iostream>
#include <sstream>

#include "cindral/testing/FakeGateway.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fake_gateway SETUP\n";
    return 2;
  }
  std::ifstream setup(argv[1]);
  std::string line, address = "127.0.0.1";
  int port = 0;
  std::vector<std::string> rest;
  while (std::getline(setup, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "listen")
      in >> address >> port;
    else if (!word.empty())
      rest.push_back(line);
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
    }
  }
  if (!cookies.empty()) gw.setCookies(cookies);
  std::cout << "port " << gw.port() << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
