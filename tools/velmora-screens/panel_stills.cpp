/*
 * Paints the incoming-call panel once per matching state onto a plain backdrop and saves each
 * picture as a PNG. It works on the widget directly, without the fixture and rig that the QML
 * screens use, and shares with them the file naming, the name filter and the caller's running
 * count.
 */
#include "panel_stills.h"

#include "trayplugin/incoming_panel.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cstdio>

namespace velmora::screens {

namespace {

struct PanelState {
    const char *name;
    QString caller;
};

}  // namespace

bool renderPanelStills(const QString &scheme, const QDir &out, const QString &only, int *rendered)
{
    const QString screen = QStringLiteral("IncomingPanel");
    // The callers cover the layout's cases: a usual name, one that is very long, and none at all.
    const PanelState states[] = {
        {"ringing", QStringLiteral("Ana Costa")},
        {"longName", QStringLiteral("Maria Francisca de Albuquerque Sousa e Vasconcelos Teixeira da Silva")},
        {"reservedNumber", QString()},
    };
    bool ok = true;
    for (const PanelState &state : states) {
        const QString name = QString::fromLatin1(state.name);
        if (!only.isEmpty() && only != screen && only != screen + QLatin1Char('-') + name)
            continue;
        // Counted before the picture is saved: a state that can't be written still matched the
        // filter, and the caller must not report the name as unknown.
        ++*rendered;
        const QString file = QStringLiteral("%1-%2-%3.png").arg(screen, name, scheme);
        IncomingPanel panel(QStringLiteral("c-1"), state.caller);
        // On a desktop-like backdrop: the panel is translucent outside its rounded shape.
        QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0x30, 0x34, 0x3c));
        QPainter painter(&image);
        painter.drawPixmap(0, 0, panel.grab());
        // Painting has to be finished before the image is saved.
        painter.end();
        if (!image.save(out.filePath(file))) {
            std::fprintf(stderr, "%s: not written\n", qPrintable(file));
            // Remembers the failure and goes on, so one bad file doesn't cost the other pictures.
            ok = false;
            continue;
        }
        std::printf("%s\n", qPrintable(out.filePath(file)));
    }
    return ok;
}

}  // namespace velmora::screens
