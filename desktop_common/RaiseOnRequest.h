// RaiseOnRequest.h - the Qt side of the single-instance guard: the first
// instance's window comes to the front when a second start asks for it.
//
// Call once the window exists, after AlreadyRunning gave false:
//   desktop_common::RaiseOnRequest(&form);
// A minimised window is restored; a hidden one (the watchdog's) stays hidden.
#ifndef DESKTOP_COMMON_RAISEONREQUEST_H
#define DESKTOP_COMMON_RAISEONREQUEST_H

#include <QObject>
#include <QSocketNotifier>
#include <QWidget>
#include <memory>

#include "desktop_common/RunCheckU.h"

namespace desktop_common {

// RaiseWindow restores and raises window as a raise request asks.
inline void RaiseWindow(QWidget* window) {
  if (window->isMinimized()) window->showNormal();
  if (!window->isVisible()) return;
  window->raise();
  window->activateWindow();
}

// RaiseOnRequest listens on endpoint (by default this instance's own) for
// as long as window lives; false when no endpoint could be opened.
inline bool RaiseOnRequest(QWidget* window, std::unique_ptr<RaiseEndpoint> endpoint = ListenForRaise()) {
  if (!endpoint) return false;
  std::shared_ptr<RaiseEndpoint> ep(std::move(endpoint));
  auto* notifier = new QSocketNotifier(ep->fd(), QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window, ep] {
    if (ep->TakeRequest()) RaiseWindow(window);
  });
  return true;
}

}  // namespace desktop_common

#endif  // DESKTOP_COMMON_RAISEONREQUEST_H
