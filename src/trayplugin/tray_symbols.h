// The status item's icons: the seven symbol names the application sends, drawn from the
// Material Icons font.
#pragma once

#include <QIcon>
#include <QString>

namespace velmora::tray {

// The font's ligature for `symbol`; the phone's for an unknown name (`known` false then).
QString glyphFor(const QString &symbol, bool *known = nullptr);

// The glyph painted into an icon of the usual tray sizes.
QIcon iconFor(const QString &symbol);

}  // namespace velmora::tray
