// The error handler's case table, the report text and the report link.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "core/errorsys.h"
#include "core/trace.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/seam.h"
#include "runtime/error.h"

using kolu::ErrorObject;

namespace {

// Builds an error with the given codes, subsystem DBFCDX and the description "Open error". The
// file defaults to prova.dbf, which the disk and file messages show in upper case.
ErrorObject Err(int gen, int sub, int os, std::string file = "prova.dbf") {
    ErrorObject e;
    e.GenCode = gen;
    e.SubCode = sub;
    e.OsCode = os;
    e.FileName = std::move(file);
    e.SubSystem = "DBFCDX";
    e.Description = "Open error";
    return e;
}

struct Case {
    const char* name;
    ErrorObject error;
    const char* message;
};

}  // namespace

TEST(Deferror, DiskAndFileFailuresShowTheirMessageAndBreak) {
    // Each row pairs an error with the one message expected for it. The two page-file rows expect
    // only the disk or the network share, in upper case, instead of the full path.
    const Case cases[] = {
        {"not ready", Err(21, 1001, 21), "Disco PROVA.DBF non pronto."},
        {"sector", Err(23, 1010, 27), "Disco PROVA.DBF non formattato."},
        {"general failure", Err(23, 1010, 31), "Disco PROVA.DBF non formattato."},
        {"write protected", Err(24, 1011, 19), "Disco PROVA.DBF protetto da scrittura."},
        {"directory full", Err(20, 1004, 82), "Directory PROVA.DBF piena."},
        {"disk full", Err(24, 2016, 0), "Spazio sul disco PROVA.DBF insufficiente."},
        // A page file in the session folder: the disk, not the path with its undrawable 0x7F.
        {"disk full, page file", Err(20, 2016, 112, "C:\\Temp\\\x7F" "kolu12/pag00001.wmf"),
         "Spazio sul disco C: insufficiente."},
        {"disk full, network", Err(20, 2016, 112, "\\\\server\\dati/tmp/\x7F" "k/p.wmf"),
         "Spazio sul disco \\\\SERVER\\DATI insufficiente."},
        // Access denied wins over the open error's retry: it is shown, not retried.
        {"access denied", Err(21, 1001, 5), "Impossibile accedere al file PROVA.DBF."},
        {"path", Err(21, 1001, 3), "Percorso PROVA.DBF non trovato."},
        {"missing", Err(21, 1001, 2), "Impossibile aprire il file PROVA.DBF."},
        {"corrupt by subcode", Err(21, 1012, 0), "Il file PROVA.DBF risulta corrotto."},
        {"corrupt by gencode", Err(32, 1012, 0), "Il file PROVA.DBF risulta corrotto."},
    };
    // A fresh SeamScript for each case records what would be shown (message boxes, beeps, links),
    // so shown holds that case's events only.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kolu::kit::SeamScript script;
        ErrorObject e = c.error;
        // Every case in the table is expected to throw Break after exactly one message box titled
        // Attenzione.
        EXPECT_THROW(DEFERROR(e), kolu::Break);
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].kind, "messagebox");
        EXPECT_EQ(script.shown[0].text, c.message);
        EXPECT_EQ(script.shown[0].title, "Attenzione");
    }
}

TEST(Deferror, RefusalsBecomeTheNetworkErrorFlagWithoutAMessage) {
    kolu::kit::SeamScript script;
    // With CanDefault set, a sharing violation (OS code 32) and error 40/1024 both answer logical
    // false.
    for (ErrorObject e : {Err(21, 1001, 32), Err(40, 1024, 0)}) {
        e.CanDefault = true;
        // NETERR is reset before each call, so the true read afterwards can only come from
        // DEFERROR.
        kolu::NETERR(false);
        kolu::Value answer = DEFERROR(e);
        EXPECT_TRUE(answer.isLogical() && !answer.logical());
        EXPECT_TRUE(kolu::NETERR());
    }
    // This error is expected to yield the number 0. DEFERROR is called twice here, once for each
    // check.
    ErrorObject zero = Err(5, 1340, 0, "");
    EXPECT_EQ(DEFERROR(zero).num(), 0.0);
    EXPECT_TRUE(DEFERROR(zero).isNumber());
    // None of the three errors above may show anything.
    EXPECT_TRUE(script.shown.empty());
}

TEST(Deferror, OtherErrorsOfferTheReportAndEndTheProgram) {
    // Both answers lead to Quit. Only the answer decides whether the report link is opened.
    for (int answer : {IDOK, IDCANCEL}) {
        kolu::kit::SeamScript script;
        // Queues the answer that the next message box returns.
        script.boxAnswers = {answer};
        // CanDefault is left false, so this sharing violation falls through to the report instead
        // of the network flag.
        ErrorObject e = Err(21, 1001, 32);  // a sharing violation that cannot default
        e.Description = "Open error & more";
        EXPECT_THROW(DEFERROR(e), kolu::Quit);
        ASSERT_GE(script.shown.size(), 2u);
        EXPECT_EQ(script.shown[0].kind, "beep");
        EXPECT_EQ(script.shown[1].kind, "messagebox");
        // The report keeps the file name as given, lower case. With no function marked, it reads
        // "Function:   Line: 0".
        EXPECT_EQ(script.shown[1].text,
                  "Error DBFCDX/1001  Open error & more: prova.dbf\r\nFunction:   Line: 0\r\n\r\n"
                  "Inviare rapporto di errore via email?");
        // The link is the last event, and it appears only after IDOK.
        const bool linked = script.shown.back().kind == "openlink";
        EXPECT_EQ(linked, answer == IDOK);
    }
}

TEST(Errormessage, NamesTheInnermostMarkedFunctionAndItsLine) {
    ErrorObject e = Err(1, 1003, 0, "");
    e.Operation = "PRODUZIO";
    e.Severity = 1;
    e.SubSystem = "";
    int line = 0;
    std::string text;
    auto inner = [&] {
        KOLU_FUNCTION();
        // Set to the line that follows, the one holding KOLU_LINE, which the message is expected
        // to name.
        line = __LINE__ + 1;
        KOLU_LINE();
        text = ERRORMESSAGE(e);
    };
    inner();
    // In this text the function part follows a ";". The dialog box in the earlier test shows a
    // line break there instead.
    EXPECT_EQ(text, "Warning ??" "?/1003  Open error: PRODUZIO;Function: operator()  Line: " + std::to_string(line));

    e.Operation = "";
    e.Description = "";
    // Without operation or description, the ": ..." part disappears. Outside the marked lambda the
    // function is blank and the line is 0.
    EXPECT_EQ(ERRORMESSAGE(e), "Warning ??" "?/1003;Function:   Line: 0");
}

TEST(Errormessage, TheReportLinkEscapesAmpersandsAndLineBreaksOnly) {
    // Only "&" becomes %26 and ";" becomes %0d%0a. Spaces, backslashes and colons pass through
    // unchanged.
    EXPECT_EQ(kolu::ErrorReportLink("C:\\KOLU\\KOLU.EXE", "Error A&B/1  x y;Function: F  Line: 3"),
              "mailto:?subject=Rapporto di errore&body=Applicazione: C:\\KOLU\\KOLU.EXE%0d%0a%0d%0a"
              "Error A%26B/1  x y%0d%0aFunction: F  Line: 3");
}

TEST(RunMain, ExceptionsThatAreNotErrorObjectsAreReportedThenTheProgramEnds) {
    // Installs DEFERROR as the handler for the length of this test.
    kolu::ErrorHandlerScope handler(DEFERROR);
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* report;  // "" when nothing is shown
    };
    const Case cases[] = {
        {"library", [] { throw std::runtime_error("dialog template not found: PRODUZIO"); },
         "Error BASE/0  dialog template not found: PRODUZIO"},
        {"allocation", [] { throw std::bad_alloc(); }, "Error BASE/0  Memory low"},
        {"anything", [] { throw 42; }, "Error BASE/0  Unknown exception"},
        {"quit", [] { throw kolu::Quit{0}; }, ""},
        {"break", [] { throw kolu::Break{}; }, ""},
        {"normal end", [] {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kolu::kit::SeamScript script;
        // Cancel is queued so that no report link is opened.
        script.boxAnswers = {IDCANCEL};
        // RunMain must not let any of these exceptions escape, not even Quit or Break.
        EXPECT_NO_THROW(kolu::RunMain(c.body));
        std::vector<kolu::kit::SeamEvent> boxes;
        for (const auto& ev : script.shown)
            if (ev.kind == "messagebox") boxes.push_back(ev);
        // An empty report string marks the cases that must show no box at all.
        if (!*c.report) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, std::string(c.report) + "\r\nFunction:   Line: 0\r\n\r\nInviare rapporto di errore via email?");
        EXPECT_EQ(boxes[0].flags, UINT(MB_OKCANCEL | MB_ICONQUESTION));
        // The report asks the program to quit. ClearQuit resets that request, so the next case
        // starts unset.
        EXPECT_TRUE(kolu::kit::QuitRequested());  // the report ends the program
        kolu::kit::ClearQuit();
    }
}
