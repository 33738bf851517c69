// The in-call screen left alone over an active call (fixture store, offscreen, software
// renderer): after the first frame it counts the frames the window renders in 20 s and times
// each one, from the start of its synchronisation to its swap. Only the running time changes,
// once a second, so about 20 frames are expected, each well under 16 ms.
#include "app_store_fixture.h"

#include "ui/ui_engine.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using velmora::test::AppStoreFixture;

int main(int argc, char **argv)
{
    velmora::ui::pinStyle();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    velmora::ui::applyColorScheme(true);

    AppStoreFixture fixture;
    fixture.apply(R"({"phase": "signedIn",
                      "contacts": [{"id": 1, "name": "Maria Sousa", "number": "912345678", "favorite": false}]})");
    fixture.setCalls(QJsonArray{QJsonObject{{"callId", "c1"}, {"state", "active"}, {"direction", "incoming"},
                                            {"from", "+351912345678"}, {"to", "201"}}});

    QQmlEngine engine;
    velmora::ui::prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import Velmora.Ui\nActiveCallView {}\n", QUrl());
    QQuickWindow window;
    window.resize(900, 680);
    std::unique_ptr<QObject> created(component.createWithInitialProperties(fixture.properties()));
    auto *view = qobject_cast<QQuickItem *>(created.get());
    if (!view) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(900, 680));

    QElapsedTimer frame;
    std::vector<double> frames;
    bool measuring = false;
    QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window, [&] { frame.start(); }, Qt::DirectConnection);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (measuring)
            frames.push_back(frame.nsecsElapsed() / 1e6);
    }, Qt::DirectConnection);

    window.show();
    // The first frames (the view's build, the selectors' refresh) are not idle.
    QEventLoop settle;
    QTimer::singleShot(2000, &settle, &QEventLoop::quit);
    settle.exec();

    measuring = true;
    QEventLoop idle;
    QTimer::singleShot(20000, &idle, &QEventLoop::quit);
    idle.exec();
    measuring = false;

    if (frames.empty()) {
        std::printf("in-call screen idle 20 s: no frame rendered\n");
        return 1;
    }
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    std::printf("in-call screen idle 20 s over an active call: %zu frames (%.2f per second; goal at most 1), "
                "median %.2f ms, slowest %.2f ms (goal none over 16 ms)\n",
                frames.size(), frames.size() / 20.0, sorted[sorted.size() / 2], sorted.back());
    return 0;
}
