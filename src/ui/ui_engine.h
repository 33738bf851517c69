// Setting up a QML engine for the Velmora.Ui module: the Fusion style, the module's types and
// QML files, QCoro's QML types and the colour scheme.
#pragma once

class QQmlEngine;

namespace velmora::ui {

// Pins the Qt Quick Controls style to Fusion; call before the first engine exists.
void pinStyle();
// Makes `import Velmora.Ui` work in `engine` and registers QCoro's QML types.
void prepareEngine(QQmlEngine &engine);
// Dark (the application's preference) or light: the Fusion palette and Theme.dark.
void applyColorScheme(bool dark);

}  // namespace velmora::ui
