// ScriptedBox.h - a message box for tests: it records every text shown and
// answers from a list (OK for an OK box, Cancel otherwise, once the list is
// used up).
//
//   desktop::testing::ScriptedBox box;
//   box.answers = {desktop::MsgAnswer::Retry};
//   ... EXPECT_EQ(box.shown, std::vector<std::string>{"..."});
#ifndef DESKTOP_COMMON_TESTING_SCRIPTEDBOX_H
#define DESKTOP_COMMON_TESTING_SCRIPTEDBOX_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "desktop_common/MessageBoxSeam.h"

namespace desktop::testing {

struct ScriptedBox : IMessageBox {
  std::vector<std::string> shown;
  std::deque<MsgAnswer> answers;
  // onShow runs while the box is open (after the text is recorded).
  std::function<void()> onShow;
  MsgAnswer show(const std::string& text, MsgIcon, MsgButtons buttons) override {
    shown.push_back(text);
    if (onShow) onShow();
    if (!answers.empty()) {
      MsgAnswer a = answers.front();
      answers.pop_front();
      return a;
    }
    return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Cancel;
  }
};

}  // namespace desktop::testing

#endif  // DESKTOP_COMMON_TESTING_SCRIPTEDBOX_H
