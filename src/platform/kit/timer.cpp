// Timers run their action from the message loop, inside the kit's exception boundary.
#include "platform/kit/timer.h"

#include <QTimer>

#include "platform/kit/kit_private.h"
#include "platform/kit/window.h"

class TTimer::Impl {
public:
    QTimer timer;
    bool owned = false;
    // Expires when the owner's alive token goes, so the timeout can test the owner before reading
    // oWnd.
    std::weak_ptr<int> ownerAlive;
};

TTimer::TTimer(int interval, kolu::Value action, TWindow* owner) : nInterval(interval), bAction(std::move(action)), oWnd(owner) {
    kolu::kit::EnsureApp();
    static std::uintptr_t nextId = 1;
    nId = nextId++;
    impl_ = new Impl;
    if (owner) {
        impl_->owned = true;
        impl_->ownerAlive = owner->AliveToken();
    }
    // The QTimer is also the connection's context, so deleting impl_ in the destructor drops this
    // lambda.
    QObject::connect(&impl_->timer, &QTimer::timeout, &impl_->timer, [this] {
        // A timer whose window is gone stops.
        if (impl_->owned && (impl_->ownerAlive.expired() || (oWnd->hWnd == 0 && everHadWindow_))) {
            DeActivate();
            return;
        }
        // Set only after a nonzero hWnd is seen: a timer started before its window exists keeps
        // running instead of stopping at once.
        if (oWnd && oWnd->hWnd) everHadWindow_ = true;
        kolu::kit::Guarded([this] {
            if (bAction.isCallback()) bAction.call({});
        });
    });
}
TTimer::~TTimer() { delete impl_; }
void TTimer::Activate() {
    lActive = true;
    // Zero or negative intervals become 1 ms.
    impl_->timer.start(std::max(nInterval, 1));
}
void TTimer::DeActivate() {
    lActive = false;
    impl_->timer.stop();
}
void TTimer::End() { DeActivate(); }
