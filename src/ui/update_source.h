// UpdateSource: where the desktop window finds the process's update checker for its banner.
#pragma once

#include "desktop/mac_updates.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace velmora::ui {

class UpdateSource final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The process's one checker (made on first use; the loop starts elsewhere).
    Q_PROPERTY(velmora::desktop::MacUpdates *updates READ updates CONSTANT)

public:
    explicit UpdateSource(QObject *parent = nullptr) : QObject(parent) {}

    desktop::MacUpdates *updates() const { return &desktop::MacUpdates::shared(); }
};

}  // namespace velmora::ui
