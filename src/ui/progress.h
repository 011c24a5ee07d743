// TProgress: a thin progress bar over the standard control "msctls_progress32". Every position
// change first moves one step beyond the wanted position under a range widened by one, then back.
#pragma once

#include <string>

#include "platform/kit/control.h"

class TProgress : public TControl {
public:
    // A bar in the window being built (GETWNDDEFAULT), position and range 0; created at once when
    // that window exists, else created with it.
    static TProgress* New(int nTop = 0, int nLeft = 0, int nWidth = 200, int nHeight = 24);
    // Binds the template control nId of oDlg.
    static TProgress* Redefine(int nId, TWindow* oDlg, int nPos = 0, int nMin = 0, int nMax = 0);

    std::string cToChar() const { return "msctls_progress32"; }
    kolu::Value Initiate(HWND hDlg) override;
    // Also the creation of a bar that a dialog makes when it starts: the range and position are
    // applied then, as its initialisation would.
    void Create(const std::string& cClsName) override;
    void SetPos(int n);
    void SetPos_(int n);
    void SetRange(int nLow, int nHigh);
    kolu::Value HandleEvent(UINT nMsg, WPARAM nWParam, LPARAM nLParam) override;

    int nPos = 0;
    int nMin = 0;
    int nMax = 0;
};
