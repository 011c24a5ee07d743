// TTimer: a callback run every nInterval milliseconds from the message loop, owned by a window.
#pragma once

#include "platform/kit/win.h"
#include "runtime/value.h"

class TWindow;

class TTimer {
public:
    TTimer(int nInterval, kolu::Value bAction, TWindow* oWnd = nullptr);
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;
    static TTimer* New(int nInterval, kolu::Value bAction, TWindow* oWnd = nullptr) { return new TTimer(nInterval, std::move(bAction), oWnd); }
    void Activate();
    void DeActivate();
    void End();
    int nInterval = 0;
    kolu::Value bAction;
    TWindow* oWnd = nullptr;
    bool lActive = false;
    std::uintptr_t nId = 0;
private:
    class Impl;
    Impl* impl_ = nullptr;
    bool everHadWindow_ = false;
};
