// The person-facing seam. With a script active nothing is shown: the call is recorded and answered
// from the script. Without one, Qt's dialogs are shown (Italian button texts).
#include "platform/kit/seam.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "platform/kit/kit_private.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "runtime/cp1252.h"

using namespace kolu::kit;

namespace kolu::kit {
namespace {
SeamScript* g_script = nullptr;
}
SeamScript::SeamScript() { g_script = this; }
SeamScript::~SeamScript() {
    if (g_script == this) g_script = nullptr;
}
SeamScript* ActiveSeamScript() { return g_script; }
}  // namespace kolu::kit

namespace {

// The button a box answers with when the person just confirms it.
int DefaultAnswer(UINT nFlags) {
    UINT type = nFlags & 0xF;
    int def = int((nFlags >> 8) & 0xF);
    static const std::vector<std::vector<int>> buttons = {
        {IDOK}, {IDOK, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO}, {IDRETRY, IDCANCEL}};
    const std::vector<int>& b = type < buttons.size() ? buttons[type] : buttons[0];
    return b[std::min(size_t(def), b.size() - 1)];
}

}  // namespace

int MessageBox(HWND hOwner, const std::string& cText, const std::string& cTitle, UINT nFlags) {
    if (SeamScript* s = ActiveSeamScript()) {
        SeamEvent ev{"messagebox", cText, cTitle, nFlags, hOwner};
        s->shown.push_back(ev);
        if (s->onBox) return s->onBox(ev);
        if (s->boxAnswers.empty()) return DefaultAnswer(nFlags);
        int a = s->boxAnswers.front();
        s->boxAnswers.pop_front();
        return a;
    }
    EnsureApp();
    QMessageBox box(Widget(hOwner) ? Widget(hOwner)->window() : nullptr);
    ModalFrame(&box);
    box.setWindowTitle(Q(cTitle));
    box.setText(QLines(cText));
    switch (nFlags & 0xF0) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    struct B {
        int id;
        const char* text;
        QMessageBox::ButtonRole role;
    };
    std::vector<B> list;
    switch (nFlags & 0xF) {
    case MB_OKCANCEL: list = {{IDOK, "OK", QMessageBox::AcceptRole}, {IDCANCEL, "Annulla", QMessageBox::RejectRole}}; break;
    case MB_YESNOCANCEL:
        list = {{IDYES, "&Sì", QMessageBox::YesRole}, {IDNO, "&No", QMessageBox::NoRole}, {IDCANCEL, "Annulla", QMessageBox::RejectRole}};
        break;
    case MB_YESNO: list = {{IDYES, "&Sì", QMessageBox::YesRole}, {IDNO, "&No", QMessageBox::NoRole}}; break;
    case MB_RETRYCANCEL: list = {{IDRETRY, "&Riprova", QMessageBox::AcceptRole}, {IDCANCEL, "Annulla", QMessageBox::RejectRole}}; break;
    case MB_ABORTRETRYIGNORE:
        list = {{IDABORT, "&Termina", QMessageBox::RejectRole}, {IDRETRY, "&Riprova", QMessageBox::AcceptRole},
                {IDIGNORE, "&Ignora", QMessageBox::AcceptRole}};
        break;
    default: list = {{IDOK, "OK", QMessageBox::AcceptRole}}; break;
    }
    // The buttons answer their underlined letters, alone or with Alt, as on Windows ("s" is "Sì").
    std::vector<QPushButton*> made;
    for (const B& b : list) made.push_back(box.addButton(Q(b.text), b.role));
    size_t def = std::min(size_t((nFlags >> 8) & 0xF), made.size() - 1);
    box.setDefaultButton(made[def]);
    // Closing the box gives the activation back to the window that had it, as Windows does.
    QPointer<QWidget> before = QApplication::activeWindow();
    if (!before && Widget(hOwner)) before = Widget(hOwner)->window();
    box.exec();
    if (before && QApplication::activeWindow() != before) ActivateTop(before);
    for (size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i]) return list[i].id;
    // Closed without a button: Cancel when there is one, else the only answer.
    for (const B& b : list)
        if (b.id == IDCANCEL) return IDCANCEL;
    return list.back().id;
}

bool Beep(int nFreq, int nDuration) {
    if (SeamScript* s = ActiveSeamScript()) {
        SeamEvent ev{"beep", "", "", 0, 0, nFreq, nDuration};
        s->shown.push_back(ev);
        return s->beepSounds;
    }
    EnsureApp();
    QApplication::beep();
    return true;
}

std::string CGETFILE(const std::string& cFilter, const std::string& cTitle, int, const std::string& cInitDir, bool lSave,
                     const std::string& cDefName) {
    if (SeamScript* s = ActiveSeamScript()) {
        SeamEvent ev{"getfile", cFilter, cTitle, lSave ? 1u : 0u};
        s->shown.push_back(ev);
        if (s->fileAnswers.empty()) return "";
        std::string a = s->fileAnswers.front();
        s->fileAnswers.pop_front();
        return a;
    }
    EnsureApp();
    // "Description|*.ext|..." becomes Qt's "Description (*.ext);;..."
    QStringList parts = Q(cFilter).split(QLatin1Char('|'));
    QStringList filters;
    // A description that already shows its pattern ("File ZIP (*.zip)") is taken as it stands.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString pattern = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString shown = QStringLiteral("(") + pattern + QLatin1Char(')');
        filters << (parts[i].trimmed().endsWith(shown) ? parts[i].trimmed() : parts[i] + QLatin1Char(' ') + shown);
    }
    // The program names folders and files the Windows way: the dialog gets the host folder they
    // stand for, and its answer goes back as a Windows path.
    QDir dir(QString::fromStdString(cInitDir.empty() ? kolu::os::HostPath(kolu::os::CurrentFolder())
                                                     : kolu::os::HostPath(cInitDir)));
    QPointer<QWidget> parent = QApplication::activeWindow();
    QFileDialog dlg(parent, Q(cTitle), dir.absolutePath(), filters.join(QStringLiteral(";;")));
    ModalFrame(&dlg);
    dlg.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(lSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(lSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!cDefName.empty()) dlg.selectFile(Q(cDefName));
    const bool ok = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
    if (parent && QApplication::activeWindow() != parent) ActivateTop(parent);
    if (!ok) return "";
    return kolu::os::WindowsPathOf(dlg.selectedFiles().front().toStdString());
}

long SHELLEXECUTE(HWND hWnd, const std::string& cOperation, const std::string& cFile, const std::string& cParams,
                  const std::string& cDir, int nShow) {
    if (SeamScript* s = ActiveSeamScript()) {
        SeamEvent ev{"openlink", cFile, cOperation, UINT(nShow), hWnd};
        ev.title = cParams.empty() ? cOperation : cOperation + " " + cParams;
        s->shown.push_back(ev);
        return s->openLinkSucceeds ? 42 : 2;
    }
    EnsureApp();
    QString target = Q(cFile);
    // A program is started directly with its parameters as separate arguments; a document or link
    // is handed to the desktop as a URL. Neither goes through a shell.
    QFileInfo fi(target);
    if (fi.isFile() && fi.isExecutable()) {
        return QProcess::startDetached(fi.absoluteFilePath(), QProcess::splitCommand(Q(cParams)), Q(cDir)) ? 42 : 2;
    }
    QUrl url = QUrl(target, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().size() < 2) url = QUrl::fromLocalFile(target);
    return QDesktopServices::openUrl(url) ? 42 : 2;
}
