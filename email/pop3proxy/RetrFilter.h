// RetrFilter.h - what a POP3 proxy session does with a retrieved message.
//
// The session collects the whole reply to RETR (status line, message lines
// and the final "." line, each ended by CR LF) and sends the mail program
// whatever filter() gives back. Each session has its own filter object, so
// state that lasts one session (the display scaling of the scores) lives in
// it. The engine's filter classifies, marks and stores the message
// (Pop3Filter); tests may put a filter of their own here.
#ifndef EMAIL_POP3PROXY_RETRFILTER_H
#define EMAIL_POP3PROXY_RETRFILTER_H

#include <string>

namespace email::pop3proxy {

class RetrFilter {
 public:
  virtual ~RetrFilter() = default;
  // filter gives the text to send for a complete RETR reply; it never
  // fails (a message it cannot handle goes back unchanged).
  virtual std::string filter(const std::string& reply) = 0;
};

// PassThroughFilter sends every message as it came.
class PassThroughFilter final : public RetrFilter {
 public:
  std::string filter(const std::string& reply) override { return reply; }
};

}  // namespace email::pop3proxy

#endif  // EMAIL_POP3PROXY_RETRFILTER_H
