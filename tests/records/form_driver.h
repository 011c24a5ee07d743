// Drives the modal forms of the record areas offscreen, as a user would: each step waits until
// the active window is the dialog of the named template, then types into its fields and clicks
// its buttons through Qt's events. A click that opens a further form returns only when that form
// has closed, so every step runs from a timer of its own and the next step waits for the dialog it
// names. Message boxes are answered by the seam's script.
#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <string>

#include "platform/kit/control.h"
#include "platform/kit/dialog.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/win.h"
#include "platform/kit/window.h"

namespace kolu::test {

class FormDriver {
public:
    using Act = std::function<void(TDialog*)>;

    FormDriver() {
        kit::EnsureApp();
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
        poll_.start(5);
    }
    ~FormDriver() { poll_.stop(); }

    // The next step: runs on the dialog of that template once it is the active window.
    FormDriver& On(const std::string& cTemplate, Act act) {
        steps_.push_back({cTemplate, std::move(act)});
        return *this;
    }
    bool Done() const { return steps_.empty() && busy_.empty(); }
    // Each call of a list function starts the watch again.
    void Restart() { progress_ = std::chrono::steady_clock::now(); }
    // The templates of the steps not run (empty when every step ran).
    std::vector<std::string> Left() const {
        std::vector<std::string> out;
        for (const auto& s : steps_) out.push_back(s.name);
        return out;
    }

    // ---- What a step does -------------------------------------------------------------------

    static HWND Item(TDialog* d, int id) { return GetDlgItem(d->hWnd, id); }
    static QWidget* W(TDialog* d, int id) { return kit::Widget(Item(d, id)); }

    // Replaces the field's text by typing: focus, select all, then the keys.
    static void Type(TDialog* d, int id, const std::string& keys) {
        ::SetFocus(Item(d, id));
        SYSREFRESH();
        SendMessage(Item(d, id), EM_SETSEL, 0, -1);
        QWidget* w = W(d, id);
        for (char ch : keys) QTest::keyClick(w, ch);
        SYSREFRESH();
    }
    static void Click(TDialog* d, int id) {
        QTest::mouseClick(W(d, id), Qt::LeftButton);
        SYSREFRESH();
    }
    // A bitmap button of the template takes its click as the control itself receives it.
    static void Press(TDialog* d, int id) {
        auto* c = dynamic_cast<TControl*>(TWindow::FromHandle(Item(d, id)));
        ASSERT_NE(c, nullptr);
        c->Click();
        SYSREFRESH();
    }
    static void Key(TDialog* d, int id, Qt::Key key) {
        ::SetFocus(Item(d, id));
        SYSREFRESH();
        QTest::keyClick(W(d, id), key);
        SYSREFRESH();
    }
    // Chooses the combo box's item of that text, as a user picking it from the list.
    static void Choose(TDialog* d, int id, const std::string& text) {
        auto* c = qobject_cast<QComboBox*>(W(d, id));
        ASSERT_NE(c, nullptr);
        ::SetFocus(Item(d, id));
        SYSREFRESH();
        const int n = c->findText(QString::fromLatin1(text.c_str()));
        ASSERT_GE(n, 0) << text;
        // The keyboard walks the list one item at a time, as the arrow keys do.
        while (c->currentIndex() < n) QTest::keyClick(c, Qt::Key_Down);
        while (c->currentIndex() > n) QTest::keyClick(c, Qt::Key_Up);
        SYSREFRESH();
    }
    static std::string Text(TDialog* d, int id) { return GetWindowText(Item(d, id)); }
    static bool Enabled(TDialog* d, int id) { return IsWindowEnabled(Item(d, id)); }

private:
    struct Step {
        std::string name;
        Act act;
    };

    // A dialog whose step is still running (its click opened a further form) takes no new step.
    void Poll() {
        auto* d = dynamic_cast<TDialog*>(TWindow::FromHandle(GetActiveWindow()));
        if (giveUp_) {  // unwinds the open forms, one per tick
            if (d) d->End(IDCANCEL);
            return;
        }
        if (steps_.empty()) return;
        if (std::chrono::steady_clock::now() - progress_ > std::chrono::seconds(15)) {
            ADD_FAILURE() << "the form " << steps_.front().name << " never came; the active form is "
                          << (d ? d->cResName : std::string("none"));
            giveUp_ = true;
            return;
        }
        if (!d || busy_.count(d->hWnd) || d->cResName != steps_.front().name) return;
        progress_ = std::chrono::steady_clock::now();
        Step step = std::move(steps_.front());
        steps_.pop_front();
        HWND h = d->hWnd;
        busy_.insert(h);
        QTimer::singleShot(0, [this, step, h] {
            auto* dlg = dynamic_cast<TDialog*>(TWindow::FromHandle(h));
            if (dlg) kit::Guarded([&] { step.act(dlg); });
            busy_.erase(h);
        });
    }

    QTimer poll_;
    std::deque<Step> steps_;
    std::set<HWND> busy_;
    std::chrono::steady_clock::time_point progress_ = std::chrono::steady_clock::now();
    bool giveUp_ = false;
};

}  // namespace kolu::test
