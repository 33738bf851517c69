// Appearance: the process's colour scheme (dark by preference; the pictures also render light)
// and the desktop's reduce-motion setting, read once from the settings portal
// ("org.gnome.desktop.interface" "enable-animations" false), asynchronously; without a portal
// motion stays on. One per process; QML reads it as the singleton `Appearance`.
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace velmora::ui {

class Appearance final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)

public:
    // The process's one instance (main thread); the portal is asked on the first call.
    static Appearance &instance();
    // QML's singleton: the process's instance.
    static Appearance *create(QQmlEngine *, QJSEngine *);

    // The dark scheme's palette: the application's in the dark scheme, and the Qt Quick
    // Controls palette of the views that are always dark.
    static QPalette darkPalette();
    // One of its colours by Palette role name ("window", "text", ...), or "disabledText",
    // "disabledWindowText", "disabledButtonText"; invalid for another name.
    Q_INVOKABLE static QColor darkColor(const QString &role);

    bool dark() const { return dark_; }
    void setDark(bool dark);
    bool reduceMotion() const { return reduceMotion_; }
    // Overrides what the portal said (pictures and tests); later portal answers are ignored.
    void setReduceMotion(bool reduce);

signals:
    void darkChanged();
    void reduceMotionChanged();

private:
    Appearance();
    void readPortal();
    void applyPortal(bool reduce);

    bool dark_ = true;
    bool reduceMotion_ = false;
    bool overridden_ = false;
};

}  // namespace velmora::ui
