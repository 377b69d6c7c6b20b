// WindowMessage.h - a message sent to another program's hidden window, and
// waited for (the administrator's stop request to the watchdog).
//
// A window that can be found publishes a local socket named after its class,
// its caption and its installation in the user's runtime folder
// ($XDG_RUNTIME_DIR/quelvane, mode 0700):
// "win-TfrmMain-Quelvane-<hash of the installation folder's real path>", so
// that each installation of one user has its own. Finding the window is
// connecting to it; the installation is the folder of the running program.
// Sending is one request line "<message name> <wParam> <lParam>" and a wait
// for the reply line "done", which the window writes once it has handled the
// message; the wait is bounded so that a hung receiver never freezes the
// sender.
//
//   auto r = desktop::SendWindowMessage("TfrmMain", "Quelvane", "QVMsgConst", 1, 0, 15000);
//   if (r == desktop::SendResult::NotFound) ...
#ifndef DESKTOP_COMMON_WINDOWMESSAGE_H
#define DESKTOP_COMMON_WINDOWMESSAGE_H

#include <optional>
#include <string>
#include <string_view>

namespace desktop {

inline constexpr std::string_view kStopMessage = "QVMsgConst";
inline constexpr std::string_view kWatchdogClass = "TfrmMain";
inline constexpr std::string_view kWatchdogCaption = "Quelvane";
inline constexpr int kSendTimeoutMs = 15000;
inline constexpr std::string_view kHandledReply = "done";
// The watchdog's reply to the stop message when it had to kill the engine.
inline constexpr std::string_view kKilledReply = "done killed";

// RuntimeFolder: the per-user runtime folder (platform::runtimeFolder); ""
// when it cannot be made or belongs to someone else.
std::string RuntimeFolder();
// InstallationFolder: the real path of the folder of the running program.
std::string InstallationFolder();
// WindowEndpoint: the socket path of the window with this class and caption
// in this installation; "" without a runtime folder.
std::string WindowEndpoint(std::string_view className, std::string_view caption);
// WindowEndpointOf: the same for the installation in folder installation
// (links resolved, so that every path to one folder names one endpoint).
std::string WindowEndpointOf(std::string_view className, std::string_view caption, const std::string& installation);

enum class SendResult { Handled, NotFound, TimedOut };
// SendWindowMessage sends to the window of this installation.
SendResult SendWindowMessage(std::string_view className, std::string_view caption, std::string_view message,
                             long wParam, long lParam, int timeoutMs = kSendTimeoutMs);
// SendWindowMessageTo sends to the window whose endpoint is given (see
// WindowEndpointOf); NotFound for "". With reply, a Handled message leaves
// the receiver's reply line there (without its line end).
SendResult SendWindowMessageTo(const std::string& endpoint, std::string_view message, long wParam, long lParam,
                               int timeoutMs = kSendTimeoutMs, std::string* reply = nullptr);

struct WindowMessage {
  std::string name;
  long wParam = 0;
  long lParam = 0;
};
// ParseWindowMessage reads a request line (without its line end); nullopt
// for anything else.
std::optional<WindowMessage> ParseWindowMessage(std::string_view line);

}  // namespace desktop

#endif  // DESKTOP_COMMON_WINDOWMESSAGE_H
