// CindralErrors.h - the failures the Hotmail store raises.
//
// Messaging errors carry a text and, where one caused them, the underlying
// failure; fullMessage() gives the text with every cause after it. Misuse of
// a folder object is a state error; saving a message is a write error.
//
//   try { folder->open(CindralFolder::READ_WRITE); }
//   catch (const cindral::MessagingException& e) { log(e.fullMessage()); }
#ifndef CINDRAL_CINDRALERRORS_H
#define CINDRAL_CINDRALERRORS_H

#include <exception>
#include <stdexcept>
#include <string>

namespace cindral {

// MessagingException: a store, folder or message operation failed.
class MessagingException : public std::runtime_error {
 public:
  explicit MessagingException(const std::string& text, std::exception_ptr cause = nullptr)
      : std::runtime_error(text), cause_(std::move(cause)) {}
  // cause: the failure that caused this one, or null.
  std::exception_ptr cause() const { return cause_; }
  // causeMessage: the direct cause's text ("" without one).
  std::string causeMessage() const;
  // fullMessage: the text, then "; nested exception is: " + each cause in turn.
  std::string fullMessage() const;

 private:
  std::exception_ptr cause_;
};

// AuthenticationFailedException: the gateway refused the login (or no
// user or password was given).
class AuthenticationFailedException : public MessagingException {
 public:
  using MessagingException::MessagingException;
};

// FolderNotFoundException: the account has no folder of that name.
class FolderNotFoundException : public MessagingException {
 public:
  using MessagingException::MessagingException;
};

// FolderClosedException: the folder a message belongs to is closed.
class FolderClosedException : public MessagingException {
 public:
  using MessagingException::MessagingException;
};

// IllegalWriteException: the message cannot be changed on the server.
class IllegalWriteException : public MessagingException {
 public:
  using MessagingException::MessagingException;
};

// IllegalStateException: a folder object used in the wrong state
// ("Folder is Open", "Folder is not Open", "Folder is not writable").
class IllegalStateException : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// HttpException: the gateway's answer broke the protocol rules of the store
// ("HTTP: status code 500", "HTTP: too many redirections", ...), a request
// could not be built, or the exchange failed on the network.
class HttpException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// RequestTimeoutException: a request took longer than its whole-request bound.
class RequestTimeoutException : public HttpException {
 public:
  using HttpException::HttpException;
};

// TlsException: TLS with the gateway failed (the handshake, or the check of
// its certificate); nothing of the request was sent.
class TlsException : public HttpException {
 public:
  using HttpException::HttpException;
};

// causedByTls: e is a TlsException, or a messaging error caused by one.
bool causedByTls(const std::exception& e);

// describeFailure: the text of any failure, with the causes of a messaging error.
std::string describeFailure(std::exception_ptr e);

}  // namespace cindral

#endif  // CINDRAL_CINDRALERRORS_H
