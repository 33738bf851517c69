// The screens velmora-screens renders and their states. Each screen registers once, in its own
// file under screens/ (picked up by the build), e.g.:
//
//   static const velmora::screens::ScreenRegistration registration(
//       velmora::screens::Screen(QStringLiteral("HistoryView"))
//           .state(QStringLiteral("empty"), R"({"phase": "signedIn"})")
//           .state(QStringLiteral("failed"), R"({"phase": "signedIn", "sectionErrors": {"history": "x"}})",
//                  [](velmora::screens::Stage &stage) { stage.rig.click(QStringLiteral("retry")); }));
//
// A state's JSON goes to AppStoreFixture::apply() before the view loads; its optional step
// runs after the view is shown (open a sheet, type text). Pictures are SCREEN-STATE-SCHEME.png.
#pragma once

#include "app_store_fixture.h"
#include "ui_rig.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace velmora::screens {

// What a state's step works with once the view is shown.
struct Stage {
    test::AppStoreFixture &fixture;
    test::UiRig &rig;
};

struct ScreenState {
    QString name;
    std::function<void(test::AppStoreFixture &)> prepare;
    std::function<void(Stage &)> step;
};

class Screen {
public:
    // A screen named after its QML view (the file prefix of its pictures).
    explicit Screen(QString name);

    // Loads another QML type than `name` (a harness or the root view).
    Screen &view(QString type);
    // Loads this QML text instead of a type (imports included): several small views together.
    Screen &qml(QByteArray text);
    // The window size (the main window's 900 x 680 by default).
    Screen &size(QSize size);
    // The view's initial properties from the fixture (default: "store" and "phone").
    Screen &properties(std::function<QVariantMap(test::AppStoreFixture &)> make);
    // A state from fixture JSON, with an optional step after the view is shown.
    Screen &state(QString name, const char *json, std::function<void(Stage &)> step = {});
    // A state prepared in C++.
    Screen &state(QString name, std::function<void(test::AppStoreFixture &)> prepare, std::function<void(Stage &)> step = {});

    const QString &name() const { return name_; }
    const QString &viewType() const { return view_; }
    const QByteArray &qmlText() const { return qml_; }
    QSize windowSize() const { return size_; }
    QVariantMap initialProperties(test::AppStoreFixture &fixture) const;
    const QList<ScreenState> &states() const { return states_; }

private:
    QString name_;
    QString view_;
    QByteArray qml_;
    QSize size_{900, 680};
    std::function<QVariantMap(test::AppStoreFixture &)> properties_;
    QList<ScreenState> states_;
};

// Adds a screen to the program's list at static initialisation.
struct ScreenRegistration {
    explicit ScreenRegistration(Screen screen);
};

// Every registered screen, in registration order.
const QList<Screen> &registeredScreens();

}  // namespace velmora::screens
