/*
 * One process-wide callback sits in a function-local static; setAttach() must come before
 * attach(), since an earlier store is not remembered.
 */
#include "ui/tray_hook.h"

#include "store/app_store.h"

namespace velmora::ui {

namespace {

TrayHook::Attach &installedAttach()
{
    static TrayHook::Attach attach;
    return attach;
}

}  // namespace

void TrayHook::attach(QObject *store) const
{
    auto *appStore = qobject_cast<store::AppStore *>(store);
    if (appStore && installedAttach())
        installedAttach()(*appStore);
}

void TrayHook::setAttach(Attach attach) { installedAttach() = std::move(attach); }

}  // namespace velmora::ui
