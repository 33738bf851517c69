// The tray plug-in's incoming-call panel in its states, as PNG files beside the screens':
// IncomingPanel-STATE-SCHEME.png (the panel keeps its own dark look in both schemes).
#pragma once

#include <QDir>
#include <QString>

namespace velmora::screens {

// Renders the states matching `only` ("" for all, "IncomingPanel" or "IncomingPanel-STATE"),
// adding their count to `rendered`; false when one is blank or not written.
bool renderPanelStills(const QString &scheme, const QDir &out, const QString &only, int *rendered);

}  // namespace velmora::screens
