// TrayHook: where the desktop window hands its store to the status-bar bridge when it comes on
// screen. The composition installs the bridge's attach; without it the call does nothing.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace velmora::store {
class AppStore;
}

namespace velmora::ui {

class TrayHook final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using Attach = std::function<void(store::AppStore &)>;

    explicit TrayHook(QObject *parent = nullptr) : QObject(parent) {}

    // Hands `store` to the installed attach; nothing for another object or without one.
    Q_INVOKABLE void attach(QObject *store) const;

    // Installs (or with an empty function removes) the process's attach.
    static void setAttach(Attach attach);
};

}  // namespace velmora::ui
