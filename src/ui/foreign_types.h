// The store, the phone and the update checker as QML types: QML never creates them; the shell hands them to the
// root view as initial properties.
#pragma once

#include "desktop/mac_updates.h"
#include "desk/mac_desk_model.h"
#include "phone/native_phone.h"
#include "store/app_store.h"

#include <QtQml/qqml.h>

namespace velmora::ui {

struct AppStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::store::AppStore)
    QML_NAMED_ELEMENT(AppStore)
    QML_UNCREATABLE("The shell hands the store to the root view.")
};

struct NativePhoneForeign {
    Q_GADGET
    QML_FOREIGN(velmora::phone::NativePhone)
    QML_NAMED_ELEMENT(NativePhone)
    QML_UNCREATABLE("The shell hands the phone to the root view.")
};

struct MacUpdatesForeign {
    Q_GADGET
    QML_FOREIGN(velmora::desktop::MacUpdates)
    QML_NAMED_ELEMENT(MacUpdates)
    QML_UNCREATABLE("The window's banner reads the process's checker through UpdateSource.")
};

// The desk's model: the desk view makes one per desk identity.
struct MacDeskModelForeign {
    Q_GADGET
    QML_FOREIGN(velmora::desk::MacDeskModel)
    QML_NAMED_ELEMENT(MacDeskModel)
};

}  // namespace velmora::ui
