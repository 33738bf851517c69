/*
 * Draws status icons as text: a symbol name becomes a ligature from a fixed table, the ligature is
 * painted in the icon font, and one pixmap per size goes into the icon. The table and the font
 * family are function-local statics, built on first use and kept for the process.
 */
#include "trayplugin/tray_symbols.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace velmora::tray {

namespace {

const QString phoneGlyph = QStringLiteral("phone");

// Symbol name -> ligature of the font.
const QHash<QString, QString> &glyphs()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("clock"), QStringLiteral("schedule")},
        {QStringLiteral("minus.circle.fill"), QStringLiteral("do_not_disturb_on")},
        {QStringLiteral("moon.fill"), QStringLiteral("bedtime")},
        {QStringLiteral("phone"), phoneGlyph},
        {QStringLiteral("phone.arrow.down.left.fill"), QStringLiteral("phone_callback")},
        {QStringLiteral("phone.down"), QStringLiteral("phone_disabled")},
        {QStringLiteral("phone.fill"), QStringLiteral("phone_in_talk")},
    };
    return table;
}

// The icon font's family as fontconfig knows it.
QString fontFamily()
{
    static const QString family = [] {
        // Looked up once, so a font added later goes unnoticed; without it the empty family leaves
        // the choice to Qt.
        const QString wanted = QStringLiteral("Material Icons");
        return QFontDatabase::families().contains(wanted) ? wanted : QString();
    }();
    return family;
}

QPixmap paint(const QString &glyph, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's content is undefined, so it is cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font(fontFamily());
    font.setPixelSize(size);
    painter.setFont(font);
    // The palette is read at painting time: an existing icon keeps its colour until it is drawn
    // again.
    painter.setPen(QGuiApplication::palette().color(QPalette::WindowText));
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
    return pixmap;
}

}  // namespace

QString glyphFor(const QString &symbol, bool *known)
{
    const auto found = glyphs().constFind(symbol);
    if (known)
        *known = found != glyphs().constEnd();
    return found != glyphs().constEnd() ? *found : phoneGlyph;
}

QIcon iconFor(const QString &symbol)
{
    const QString glyph = glyphFor(symbol);
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48})
        icon.addPixmap(paint(glyph, size));
    return icon;
}

}  // namespace velmora::tray
