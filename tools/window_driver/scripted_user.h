// A user who answers the program's boxes: while a ScriptedUser lives, every
// message box of the real Qt window is seen (its text, title and the time it
// appeared) and answered after `delay`: a notice with OK, the restart
// question with Yes or No as `answerYes` says. When a box closes, the window
// it came from gets the keyboard back, as a window manager gives it back.
// Used by the end-to-end and fault tests, the benchmarks and the demo.
#pragma once

#include <QMessageBox>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QDialog;

namespace marovel::test {

struct SeenBox {
    std::string text;
    std::string title;
    bool question = false;  // Yes and No, not OK
    std::chrono::steady_clock::time_point shownAt;
};

class ScriptedUser {
public:
    ScriptedUser();   // becomes the window's modal observer
    ~ScriptedUser();  // and stops being it
    ScriptedUser(const ScriptedUser&) = delete;
    ScriptedUser& operator=(const ScriptedUser&) = delete;

    bool answerYes = true;  // to the restart question
    // How long the user looks at a box before answering it; at a question,
    // questionDelay when it is set.
    std::chrono::milliseconds delay{0};
    std::optional<std::chrono::milliseconds> questionDelay;
    // Runs as a box appears, before the answer is scheduled (to check it,
    // take its picture, or answer it some other way: return false to leave
    // the box to the caller).
    std::function<bool(QMessageBox& box, const SeenBox& seen)> onBox;
    // Runs as any other window of the program appears (the main window when
    // the program runs it, the About box).
    std::function<void(QDialog& dialog)> onWindow;
    // Runs just before the user answers a box.
    std::function<void(const SeenBox& seen)> onAnswer;

    const std::vector<SeenBox>& Boxes() const { return m_boxes; }
    void ForgetBoxes() { m_boxes.clear(); }
    std::vector<std::string> Texts() const;

private:
    void OnModal(QDialog& dialog);
    std::vector<SeenBox> m_boxes;
};

}  // namespace marovel::test
