// Symbols: the views' symbol names mapped to ligatures of the Material Icons font. An
// unmapped name shows "help_outline" and logs one warning per name. QML: the singleton
// `Symbols`; views use SymbolIcon { name: "..." }.
#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace velmora::ui {

class Symbols final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)

public:
    static Symbols &instance();
    static Symbols *create(QQmlEngine *, QJSEngine *);

    // The font family the ligatures belong to.
    static QString fontFamily();
    // The ligature of a design symbol name, else the fallback (warning once per name).
    Q_INVOKABLE QString ligature(const QString &name);
    // Whether the table maps the name.
    Q_INVOKABLE static bool isMapped(const QString &name);
    // Every mapped design name, and the fallback ligature.
    static QStringList names();
    static QString fallback();
    // The names asked for that the table lacks, since the start of the process.
    QStringList unmappedNames() const;

private:
    Symbols() = default;

    QSet<QString> warned_;
};

}  // namespace velmora::ui
