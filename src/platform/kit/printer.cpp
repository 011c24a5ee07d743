// Printers over Qt Print Support. Each printer context owns a QPrinter; the job's painter is
// opened at the first page (so a job with no page prints nothing) and handed to the context for
// the length of each page. The PDF printer is the kit's own and is listed beside the system's.
#include "platform/kit/printer.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "platform/kit/kit_private.h"
#include "platform/kit/seam.h"
#include "platform/os/file.h"
#include "runtime/cp1252.h"

namespace kolu::kit {

namespace {

// With A4 and zero margins this gives 210 / 25.4 × 300 ≈ 2480 pixels across, and HORZRES then
// equals PHYSICALWIDTH.
constexpr int kPdfDpi = 300;

// One per printer context, owned by that context through a shared_ptr. The painter exists only
// from the first STARTPAGE to ENDDOC or ABORTDOC, and the destructor ends a painter that is still
// active when the context is freed mid-job.
struct PrinterDevice {
    std::string name;
    bool pdf = false;            // asks for its file when a job starts
    std::string fixedOutput;     // a test printer's file
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPainter> painter;
    std::string docName;
    bool inDoc = false;
    int pages = 0;
    ~PrinterDevice() {
        if (painter && painter->isActive()) painter->end();
    }
};

// Weak, so this lookup never keeps a device alive; the context alone owns it.
std::unordered_map<HDC, std::weak_ptr<PrinterDevice>> g_devices;
// When set, even to an empty list, this replaces the system's printers in every lookup.
std::optional<std::vector<TestPrinter>> g_testPrinters;
std::optional<std::string> g_current;  // the current printer's name once chosen
// The orientation chosen in PRINTERSETUP; it is applied only to contexts opened as the current
// printer.
std::optional<QPageLayout::Orientation> g_orientation;

// Null for the screen and for other non-printer contexts; an entry whose device is gone is erased
// on lookup.
PrinterDevice* Device(HDC h) {
    auto it = g_devices.find(h);
    if (it == g_devices.end()) return nullptr;
    auto sp = it->second.lock();
    if (!sp) {
        g_devices.erase(it);
        return nullptr;
    }
    return sp.get();
}

std::vector<std::string> SystemPrinters() {
    std::vector<std::string> names;
    if (g_testPrinters) {
        for (const TestPrinter& t : *g_testPrinters) names.push_back(t.name);
        return names;
    }
    EnsureApp();
    for (const QString& n : QPrinterInfo::availablePrinterNames()) names.push_back(B(n));
    return names;
}

std::string SystemDefault() {
    if (g_testPrinters) return g_testPrinters->empty() ? std::string() : g_testPrinters->front().name;
    EnsureApp();
    return B(QPrinterInfo::defaultPrinterName());
}

HDC NewPrinterDc(std::unique_ptr<PrinterDevice> dev) {
    std::shared_ptr<PrinterDevice> sp(std::move(dev));
    HDC h = NewDeviceDc(sp);
    g_devices[h] = sp;
    return h;
}

// Chooses the kit's PDF printer when either the driver or the name matches it, then a test printer
// by name, then a system printer by name. It gives 0 for an unknown test printer, an empty system
// name, or a name the system does not know.
HDC OpenPrinter(const std::string& driver, const std::string& name, bool current) {
    EnsureApp();
    auto dev = std::make_unique<PrinterDevice>();
    dev->name = name;
    if (driver == kPdfDriver || name == kPdfPrinterName) {
        dev->pdf = true;
        dev->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        dev->printer->setOutputFormat(QPrinter::PdfFormat);
        dev->printer->setResolution(kPdfDpi);
        // With zero margins, the printable area is the whole sheet, so PRNOFFSET of this printer
        // is (0,0).
        dev->printer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    } else if (g_testPrinters) {
        auto t = std::find_if(g_testPrinters->begin(), g_testPrinters->end(), [&](const TestPrinter& x) { return x.name == name; });
        if (t == g_testPrinters->end()) return 0;
        dev->fixedOutput = t->pdfPath;
        dev->printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        dev->printer->setOutputFormat(QPrinter::PdfFormat);
        dev->printer->setResolution(t->dpi);
        // A real printer's unprintable margins: 5 mm all round.
        dev->printer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                                t->landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                                QMarginsF(5, 5, 5, 5), QPageLayout::Millimeter));
    } else {
        if (name.empty()) return 0;
        QPrinterInfo info = QPrinterInfo::printerInfo(Q(name));
        if (info.isNull()) return 0;
        dev->printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
        // Coordinates travel in 16 bits through the preview pages.
        if (dev->printer->resolution() > 1200) dev->printer->setResolution(1200);
    }
    // A context opened with PRINTERDCFROMNAME keeps its own orientation; only GETPRINTDEFAULT
    // passes current.
    if (current && g_orientation) dev->printer->setPageOrientation(*g_orientation);
    return NewPrinterDc(std::move(dev));
}

}  // namespace

bool IsPrinterDc(HDC hDC) { return Device(hDC) != nullptr; }
std::string PrinterDcName(HDC hDC) {
    PrinterDevice* d = Device(hDC);
    return d ? d->name : std::string();
}
// Empty unless a document is open between STARTDOC and ENDDOC or ABORTDOC.
std::string PrinterDocName(HDC hDC) {
    PrinterDevice* d = Device(hDC);
    return d && d->inDoc ? d->docName : std::string();
}
void SetTestPrinters(std::optional<std::vector<TestPrinter>> printers) { g_testPrinters = std::move(printers); }
// After this, PRNGETNAME falls back to the system default and new contexts keep their own
// orientation.
void ResetCurrentPrinter() {
    g_current.reset();
    g_orientation.reset();
}

}  // namespace kolu::kit

using namespace kolu::kit;

// A context that is not a printer answers as the screen at 96 dpi, using the primary screen's size
// or 1024 × 768 when there is none. For example, a width of 1920 gives HORZSIZE = 1920 × 25.4 / 96
// = 508 mm. A printer answers from its page layout: the RES and SIZE values cover the printable
// area, the PHYSICAL values cover the sheet, and the offsets are the printable area's top-left
// corner. Unlisted indices give 0.
int GetDeviceCaps(HDC hDC, int nIndex) {
    PrinterDevice* d = Device(hDC);
    if (!d) {
        // The screen: 96 dots per inch.
        EnsureApp();
        QScreen* s = QGuiApplication::primaryScreen();
        const int w = s ? s->geometry().width() : 1024, h = s ? s->geometry().height() : 768;
        switch (nIndex) {
        case HORZRES: case PHYSICALWIDTH: return w;
        case VERTRES: case PHYSICALHEIGHT: return h;
        case HORZSIZE: return int(std::lround(w * 25.4 / 96));
        case VERTSIZE: return int(std::lround(h * 25.4 / 96));
        case LOGPIXELSX: case LOGPIXELSY: return 96;
        default: return 0;
        }
    }
    QPrinter& p = *d->printer;
    const QPageLayout layout = p.pageLayout();
    const QRect paint = layout.paintRectPixels(p.resolution());
    const QRect full = layout.fullRectPixels(p.resolution());
    const QRectF paintMm = layout.paintRect(QPageLayout::Millimeter);
    switch (nIndex) {
    case HORZRES: return paint.width();
    case VERTRES: return paint.height();
    case HORZSIZE: return int(std::lround(paintMm.width()));
    case VERTSIZE: return int(std::lround(paintMm.height()));
    case LOGPIXELSX: case LOGPIXELSY: return p.resolution();
    case PHYSICALWIDTH: return full.width();
    case PHYSICALHEIGHT: return full.height();
    case PHYSICALOFFSETX: return paint.left();
    case PHYSICALOFFSETY: return paint.top();
    default: return 0;
    }
}

// The PDF printer is appended unless the system already lists a printer with that name.
std::vector<std::string> PrinterNames() {
    std::vector<std::string> names = SystemPrinters();
    if (std::find(names.begin(), names.end(), kPdfPrinterName) == names.end()) names.push_back(kPdfPrinterName);
    return names;
}

// Only the section "Devices", in any case, is answered, with entries in the form "driver,port" or
// "driver,name". The PDF printer gives kPdfDriver followed by ",FILE:", a known system printer X
// gives "CUPS,X", and anything else gives cDefault.
std::string GETPROFSTRING(const std::string& cSection, const std::string& cEntry, const std::string& cDefault) {
    std::string section;
    for (char c : cSection) section += char(std::toupper((unsigned char)c));
    if (section != "DEVICES") return cDefault;
    if (cEntry == kPdfPrinterName) return std::string(kPdfDriver) + ",FILE:";
    for (const std::string& n : SystemPrinters())
        if (n == cEntry) return "CUPS," + n;
    return cDefault;
}

// The third argument is ignored, and the context does not take the setup's orientation.
HDC PRINTERDCFROMNAME(const std::string& cDriver, const std::string& cName, const std::string&) {
    return OpenPrinter(cDriver, cName, false);
}

// Prefers the printer chosen in PRINTERSETUP, then the system default, then the kit's PDF printer.
std::string PRNGETNAME() {
    if (g_current) return *g_current;
    std::string d = SystemDefault();
    return d.empty() ? std::string(kPdfPrinterName) : d;
}

HDC GETPRINTDEFAULT() {
    const std::string name = PRNGETNAME();
    if (name.empty()) return 0;
    std::string entry = GETPROFSTRING("Devices", name, "");
    // The driver is the text before the first comma; for example, "CUPS,X" opens with driver
    // "CUPS". An empty entry passes the whole empty string.
    return OpenPrinter(entry.substr(0, entry.find(',')), name, true);
}

POINT PRNOFFSET(HDC hDC) { return POINT{GetDeviceCaps(hDC, PHYSICALOFFSETX), GetDeviceCaps(hDC, PHYSICALOFFSETY)}; }

// Under a seam script, the dialog is recorded as shown and the next scripted answer is taken,
// while the orientation stays as it was. Otherwise a print dialog is filled from the current
// printer's layout and name. Cancelling, or choosing a name GETPROFSTRING does not know, gives 0
// and leaves the current printer unchanged.
HDC PRINTERSETUP() {
    std::string chosen;
    std::optional<QPageLayout::Orientation> orientation = g_orientation;
    if (SeamScript* s = ActiveSeamScript()) {
        SeamEvent ev{"printsetup", PRNGETNAME(), "", 0};
        s->shown.push_back(ev);
        if (!s->printerAnswers.empty()) {
            chosen = s->printerAnswers.front();
            s->printerAnswers.pop_front();
        }
    } else {
        EnsureApp();
        HDC cur = GETPRINTDEFAULT();
        // Holds the current context's owner so that the device d points to stays alive while the
        // dialog reads it.
        std::shared_ptr<void> keep = DcOwner(cur);
        PrinterDevice* d = Device(cur);
        QPrinter printer(QPrinter::HighResolution);
        if (d) printer.setPageLayout(d->printer->pageLayout());
        if (d && !d->pdf) printer.setPrinterName(Q(d->name));
        QPointer<QWidget> parent = QApplication::activeWindow();
        QPrintDialog dlg(&printer, parent);
        dlg.setWindowTitle(QStringLiteral("Imposta stampante"));
        dlg.setOptions(QAbstractPrintDialog::PrintToFile);
        const bool ok = dlg.exec() == QDialog::Accepted;
        // Without a window manager nobody hands the activation back.
        if (parent && QApplication::activeWindow() != parent) ActivateTop(parent);
        DeleteDC(cur);
        if (ok) {
            // Choosing PDF output in the dialog selects the kit's PDF printer rather than a system
            // name.
            chosen = printer.outputFormat() == QPrinter::PdfFormat ? std::string(kPdfPrinterName) : B(printer.printerName());
            orientation = printer.pageLayout().orientation();
        }
    }
    if (chosen.empty()) return 0;
    std::string entry = GETPROFSTRING("Devices", chosen, "");
    if (entry.empty()) return 0;
    // The choice is stored only after it is checked, and the caller gets a fresh context for the
    // new current printer.
    g_current = chosen;
    g_orientation = orientation;
    return GETPRINTDEFAULT();
}

// Gives -1 for a non-printer or for a document already open. The PDF printer asks for its output
// file, and an empty answer gives 0 without opening the document.
int STARTDOC(HDC hDC, const std::string& cDocName) {
    PrinterDevice* d = Device(hDC);
    if (!d || d->inDoc) return -1;
    if (d->pdf) {
        std::string path = CGETFILE("PDF|*.pdf", "Stampa su file PDF", 0, "", true, "");
        if (path.empty()) return 0;
        // A path starting with "/" is taken as a host path in Windows-1252 and converted to UTF-8;
        // any other path is mapped from its Windows form.
        std::string host = path[0] == '/' ? kolu::Cp1252ToUtf8(path) : kolu::os::HostPath(path);
        d->printer->setOutputFileName(QString::fromUtf8(host.c_str()));
    } else if (!d->fixedOutput.empty()) {
        d->printer->setOutputFileName(QString::fromUtf8(d->fixedOutput.c_str()));
    }
    // The document name keeps at most its first 31 characters.
    d->docName = cDocName.substr(0, 31);
    d->printer->setDocName(Q(d->docName));
    d->inDoc = true;
    d->pages = 0;
    return 1;
}

// The first page begins the painter on the printer, which starts the output; each later page asks
// the printer for a new page instead. If the painter cannot begin, it is dropped so that the next
// STARTPAGE tries again.
int STARTPAGE(HDC hDC) {
    PrinterDevice* d = Device(hDC);
    if (!d || !d->inDoc) return -1;
    if (!d->painter) {
        d->painter = std::make_unique<QPainter>();
        if (!d->painter->begin(d->printer.get())) {
            d->painter.reset();
            return -1;
        }
    } else if (!d->printer->newPage()) {
        return -1;
    }
    ++d->pages;
    SetDcPainter(hDC, d->painter.get());
    return 1;
}

// Only takes the painter back from the context; the page is finished by the next STARTPAGE or by
// ENDDOC.
int ENDPAGE(HDC hDC) {
    PrinterDevice* d = Device(hDC);
    if (!d || !d->inDoc) return -1;
    SetDcPainter(hDC, nullptr);
    return 1;
}

// Ending the painter completes the output. When no page was started, there is no painter and the
// call succeeds with nothing printed.
int ENDDOC(HDC hDC) {
    PrinterDevice* d = Device(hDC);
    if (!d || !d->inDoc) return -1;
    SetDcPainter(hDC, nullptr);
    bool ok = true;
    if (d->painter) ok = d->painter->end();
    d->painter.reset();
    d->inDoc = false;
    return ok ? 1 : -1;
}

// Aborts the printer and ends the painter; for PDF output, the partly written file is removed.
int ABORTDOC(HDC hDC) {
    PrinterDevice* d = Device(hDC);
    if (!d || !d->inDoc) return -1;
    SetDcPainter(hDC, nullptr);
    if (d->painter) {
        d->printer->abort();
        if (d->painter->isActive()) d->painter->end();
        if (d->printer->outputFormat() == QPrinter::PdfFormat && !d->printer->outputFileName().isEmpty())
            QFile::remove(d->printer->outputFileName());
    }
    d->painter.reset();
    d->inDoc = false;
    return 1;
}
