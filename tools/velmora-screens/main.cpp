// velmora-screens: renders every registered screen in each of its states from fixture data,
// offscreen, into DIR/SCREEN-STATE-SCHEME.png.
//   velmora-screens --out DIR --scheme dark|light [--only NAME]
// NAME is a screen ("RootView") or one state ("RootView-signedOut"). Exits 1 when a view logs
// a warning, fails to load or renders blank; prints one line per picture written.
#include "panel_stills.h"
#include "screen_registry.h"

#include "ui/appearance.h"
#include "ui/ui_engine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QApplication>
#include <QImage>
#include <QSet>

#include <cstdio>

namespace {

using velmora::screens::Screen;
using velmora::screens::ScreenState;
using velmora::screens::Stage;

// Whether the picture holds more than one colour.
bool isBlank(const QImage &image)
{
    // A null image, as from a failed grab, counts as blank.
    if (image.isNull())
        return true;
    const QRgb first = image.pixel(0, 0);
    // Samples every second pixel of every second row, about a quarter of the picture, and stops at
    // the first that differs from the corner.
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

// Renders one state with a fixture and rig of its own, so nothing carries over from the state
// before. False means that no picture was written; the reason goes to standard error.
bool render(const Screen &screen, const ScreenState &state, const QString &scheme, const QDir &out)
{
    const QString file = QStringLiteral("%1-%2-%3.png").arg(screen.name(), state.name, scheme);
    velmora::test::AppStoreFixture fixture;
    // Prepared before the load, so the view's initial properties come from a fixture already in
    // the wanted state.
    if (state.prepare)
        state.prepare(fixture);
    // Declared after the fixture and so destroyed before it: the view is gone before the data it
    // was given.
    velmora::test::UiRig rig;
    const QVariantMap properties = screen.initialProperties(fixture);
    // QML text, if the screen has any, wins over the view type. A null result from either load
    // means failure.
    bool ok = (screen.qmlText().isEmpty() ? rig.load(screen.viewType(), properties, screen.windowSize())
                                          : rig.loadText(screen.qmlText(), properties, screen.windowSize()))
        != nullptr;
    if (ok && state.step) {
        Stage stage{fixture, rig};
        state.step(stage);
    }
    // Gives the view time to finish what the load or the step set off. The warnings are read after
    // this, so late ones count too, and they are printed even when the load failed.
    rig.settle(100);
    const QImage image = ok ? rig.grab() : QImage();
    const QStringList warnings = rig.warnings();
    for (const QString &warning : warnings)
        std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(warning));
    // A warning alone is enough to fail the state, and the picture is then not saved.
    if (!ok || !warnings.isEmpty())
        return false;
    if (isBlank(image)) {
        std::fprintf(stderr, "%s: the picture is blank\n", qPrintable(file));
        return false;
    }
    if (!image.save(out.filePath(file))) {
        std::fprintf(stderr, "%s: not written\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(out.filePath(file)));
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    // The style and the backend are chosen before the application object exists. Qt Quick picks
    // its renderer when the first window sets up its scene graph, so a later change would have no
    // effect; "software" draws without a GPU.
    velmora::ui::pinStyle();
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Directory of the pictures."), QStringLiteral("DIR"));
    const QCommandLineOption schemeOption(QStringLiteral("scheme"), QStringLiteral("dark or light."), QStringLiteral("SCHEME"));
    const QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("One screen or SCREEN-STATE."), QStringLiteral("NAME"));
    parser.addOptions({outOption, schemeOption, onlyOption});
    parser.process(application);

    const QString scheme = parser.value(schemeOption);
    // Wrong arguments and an unusable directory exit with 2, which keeps them apart from the 1 of
    // a failed rendering.
    if (!parser.isSet(outOption) || (scheme != QLatin1String("dark") && scheme != QLatin1String("light"))) {
        std::fprintf(stderr, "usage: velmora-screens --out DIR --scheme dark|light [--only NAME]\n");
        return 2;
    }
    QDir out(parser.value(outOption));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "velmora-screens: cannot make %s\n", qPrintable(out.path()));
        return 2;
    }
    velmora::ui::applyColorScheme(scheme == QLatin1String("dark"));
    // Stills of a turning image are arbitrary; the pictures show it at rest.
    velmora::ui::Appearance::instance().setReduceMotion(true);

    const QString only = parser.value(onlyOption);
    int rendered = 0;
    bool ok = true;
    for (const Screen &screen : velmora::screens::registeredScreens()) {
        for (const ScreenState &state : screen.states()) {
            if (!only.isEmpty() && only != screen.name() && only != screen.name() + QLatin1Char('-') + state.name)
                continue;
            // render() stands left of the && so that it runs even after a failure; the other way
            // round, the first bad state would skip all later ones.
            ok = render(screen, state, scheme, out) && ok;
            ++rendered;
        }
    }
    // Called first for the same reason. It adds its own matches to the count, so a name that
    // exists only among the panel stills is still found.
    ok = velmora::screens::renderPanelStills(scheme, out, only, &rendered) && ok;
    // The count holds attempts, failed ones included, so 0 means that no name matched. Without
    // --only the panel states always match.
    if (rendered == 0) {
        std::fprintf(stderr, "velmora-screens: no screen or state named %s\n", qPrintable(only));
        return 1;
    }
    return ok ? 0 : 1;
}
