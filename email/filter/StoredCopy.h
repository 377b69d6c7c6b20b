// StoredCopy.h - a copy in the message store read as the message that
// arrived, for whatever learns from the user's mail.
//
// A copy filed from the POP3 proxy is the server's whole reply: the status
// line ("+OK 490 octets") first, every line of the message that begins with
// "." stuffed with one more ".", and the "." line that ends the reply. The
// file keeps that form; the reader takes it off again. Copies from the IMAP
// and Hotmail services and dropped items are the message itself. Every copy
// carries the engine's marks (JunkMarks), which are taken off as well.
//
//   std::string arrived = StoredCopy::asArrived(fileText);
#ifndef EMAIL_FILTER_STOREDCOPY_H
#define EMAIL_FILTER_STOREDCOPY_H

#include <string>
#include <string_view>

namespace email::filter {

class StoredCopy {
 public:
  // isPop3Reply: the text is a POP3 reply as the proxy files it: its first
  // line is a status line ("+OK", alone or followed by a blank and more
  // text) and its last line is ".". A message whose own first line begins
  // "+OK" is no reply: it does not end in the reply's "." line.
  static bool isPop3Reply(std::string_view text);
  // withoutPop3Reply: for a POP3 reply, the message it carried: the status
  // line and the final "." line left out, and the "." a server puts in front
  // of a line that begins with "." taken off ("..hidden" reads ".hidden"); a
  // lone "." line inside the message stays. Every other text as it stands.
  // Line ends (CR LF or LF) stay as they are.
  static std::string withoutPop3Reply(std::string_view text);
  // asArrived: withoutPop3Reply, then JunkMarks::withoutMarks.
  static std::string asArrived(std::string_view text);
};

}  // namespace email::filter

#endif  // EMAIL_FILTER_STOREDCOPY_H
