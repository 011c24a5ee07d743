// The error handler. The first case of the table that matches decides; OS codes are tested
// before general codes, so an open refused with access denied is shown, and only a sharing
// violation is retried.
#include "core/errorsys.h"

#include <cctype>
#include <new>

#include "core/lockorder.h"
#include "core/taso.h"
#include "core/trace.h"
#include "platform/kit/seam.h"
#include "platform/kit/win.h"
#include "platform/os/process.h"
#include "runtime/check.h"
#include "runtime/xbase.h"

using kolu::ErrorObject;
using kolu::Value;

void ERRORSYS() {
    kolu::SetErrorHandler(DEFERROR);
    kolu::SetBreakCaughtHook(kolu::ShowHeldMessages);
    kolu::SetTraceWriter(kolu::TraceLine);
}

namespace {

// A report that waits, while the program ends, for the locks of the operation it broke to go.
std::string cPendingReport;

void Report(const std::string& report) {
    if (POPMSG(report + ";;Inviare rapporto di errore via email?", 2).logical())
        SHELLEXECUTE(0, "", kolu::ErrorReportLink(kolu::os::ExecutablePath(), report), "", "", SW_SHOWNORMAL);
}

// The disk a full file name lies on, "C:" or "\\SERVER\SHARE", named as the disk-full message names
// it; a name without a drive stays as it is. The folders below (a session folder begins with a
// byte no font draws) and their separators of either kind are no part of it.
std::string DiskOf(const std::string& file) {
    const std::string x = UPPER(file);
    if (x.size() >= 2 && x[1] == ':' && std::isalpha((unsigned char)x[0])) return x.substr(0, 2);
    const auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (x.size() > 2 && sep(x[0]) && sep(x[1])) {
        std::string root = "\\\\";
        int names = 0;
        for (size_t i = 2; i < x.size() && names < 2; ++i) {
            if (sep(x[i])) {
                if (++names < 2) root += '\\';
            } else {
                root += x[i];
            }
        }
        return root;
    }
    return x;
}

}  // namespace

// Cases 1 to 10 of the handler.
std::string kolu::DiskErrorText(const ErrorObject& e) {
    const std::string x = UPPER(e.FileName);
    switch (e.OsCode) {
    case 21: return "Disco " + x + " non pronto.";
    case 27:
    case 31: return "Disco " + x + " non formattato.";
    case 19: return "Disco " + x + " protetto da scrittura.";
    case 82: return "Directory " + x + " piena.";
    default: break;
    }
    if (e.SubCode == 2016) return "Spazio sul disco " + DiskOf(e.FileName) + " insufficiente.";
    switch (e.OsCode) {
    case 5: return "Impossibile accedere al file " + x + ".";
    case 3: return "Percorso " + x + " non trovato.";
    case 2: return "Impossibile aprire il file " + x + ".";
    default: break;
    }
    if (e.SubCode == 1012 || e.GenCode == kolu::EG_CORRUPTION) return "Il file " + x + " risulta corrotto.";
    if (e.GenCode == kolu::EG_OLEEXCEPTION) return ERRORMESSAGE(e);
    return "";
}

Value DEFERROR(ErrorObject& e) {
    std::string message = kolu::DiskErrorText(e);
    if (!message.empty()) {
        SUNLOCK();
        // Under a save's locks the message waits until the break has released them: every other
        // copy would otherwise wait behind it until somebody answers the box.
        kolu::ShowWhenUnlocked(message);
        throw kolu::Break{};
    }
    if (e.GenCode == kolu::EG_ZERODIV) return Value(0);
    if ((e.GenCode == kolu::EG_OPEN && e.OsCode == 32 && e.CanDefault) ||
        (e.GenCode == kolu::EG_APPENDLOCK && e.CanDefault)) {
        kolu::NETERR(true);
        return Value(false);
    }

    SUNLOCK();
    const std::string report = ERRORMESSAGE(e);
    // Under locks the report is asked once the end has unwound the operation (RunMain).
    if (kolu::AnyTableLockHeld())
        cPendingReport = report;
    else
        Report(report);
    EndProgram();
}

std::string ERRORMESSAGE(const ErrorObject& e) {
    std::string text = e.Severity > 1 ? "Error " : "Warning ";
    text += e.SubSystem.empty() ? std::string("???") : e.SubSystem;
    text += "/" + std::to_string(e.SubCode);
    if (!e.Description.empty()) text += "  " + e.Description;
    if (!e.FileName.empty())
        text += ": " + e.FileName;
    else if (!e.Operation.empty())
        text += ": " + e.Operation;
    const kolu::TraceFrame* where = kolu::TraceFrame::innermost();
    text += ";Function: ";
    text += where ? where->function() : "";
    text += "  Line: " + std::to_string(where ? where->line() : 0);
    return text;
}

namespace kolu {

std::string ErrorReportLink(const std::string& exePath, const std::string& report) {
    std::string body = STRTRAN(STRTRAN(report, "&", "%26"), ";", "%0d%0a");
    return "mailto:?subject=Rapporto di errore&body=Applicazione: " + exePath + "%0d%0a%0d%0a" + body;
}

ErrorObject ErrorFromException(const std::exception_ptr& ep) {
    ErrorObject e;
    e.SubSystem = "BASE";
    e.Severity = 2;
    try {
        std::rethrow_exception(ep);
    } catch (const Unhandled& u) {
        e = u.error;
    } catch (const std::bad_alloc&) {
        e.Description = "Memory low";
    } catch (const std::exception& x) {
        e.Description = x.what();
    } catch (...) {
        e.Description = "Unknown exception";
    }
    return e;
}

void RunMain(const std::function<void()>& body) {
    std::exception_ptr unexpected;
    try {
        body();
    } catch (const Quit&) {
    } catch (const Break&) {
    } catch (...) {
        unexpected = std::current_exception();
    }
    // Whatever the program still holds is let go before anything more is shown: it ends now.
    ReleaseAllTableLocks();
    std::string report;
    report.swap(cPendingReport);
    try {
        ShowHeldMessages();
        if (!report.empty()) Report(report);
    } catch (...) {
    }
    if (!unexpected) return;
    // The handler's report ends in a quit; whatever else it throws cannot stop the shut-down.
    try {
        ErrorObject e = ErrorFromException(unexpected);
        RaiseError(e);
    } catch (...) {
    }
}

}  // namespace kolu
