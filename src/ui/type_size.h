// TypeSize: whether the desktop asks for large text (QML singleton `TypeSize`). Linux has no
// dynamic type; large text is an application font of at least 1.5 times the system's general
// font. Follows every change of the application font.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QFont;
class QQmlEngine;
class QJSEngine;

namespace velmora::ui {

class TypeSize final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isAccessibilitySize READ isAccessibilitySize NOTIFY changed)

public:
    static TypeSize &instance();
    static TypeSize *create(QQmlEngine *, QJSEngine *);

    // Whether `font` is at least 1.5 times as large as `base` (point sizes as rendered).
    static bool isAccessibilitySize(const QFont &font, const QFont &base);
    // The application font against the system's general font.
    bool isAccessibilitySize() const;

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TypeSize();
};

}  // namespace velmora::ui
