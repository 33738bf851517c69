/*
 * Collects the screens to render in one list that fills itself before main() runs. Each static
 * ScreenRegistration appends a Screen, built by chained setters that return the same object, and
 * registeredScreens() hands the list out for reading.
 */
#include "screen_registry.h"

#include <QByteArray>

namespace velmora::screens {

namespace {

QList<Screen> &screens()
{
    // Created on first use, because static objects in different source files have no fixed order
    // of initialisation and a registration may run before any other static here.
    static QList<Screen> list;
    return list;
}

}  // namespace

// The name is copied before it is moved, which holds because name_ is declared before view_.
Screen::Screen(QString name) : name_(name), view_(std::move(name)) {}

Screen &Screen::view(QString type)
{
    view_ = std::move(type);
    return *this;
}

Screen &Screen::qml(QByteArray text)
{
    qml_ = std::move(text);
    return *this;
}

Screen &Screen::size(QSize size)
{
    size_ = size;
    return *this;
}

Screen &Screen::properties(std::function<QVariantMap(test::AppStoreFixture &)> make)
{
    properties_ = std::move(make);
    return *this;
}

Screen &Screen::state(QString name, const char *json, std::function<void(Stage &)> step)
{
    // The lambda keeps its own copy of the JSON, so the caller's pointer need not outlive this
    // call.
    const QByteArray fields(json);
    return state(std::move(name), [fields](test::AppStoreFixture &fixture) { fixture.apply(fields.constData()); },
                 std::move(step));
}

Screen &Screen::state(QString name, std::function<void(test::AppStoreFixture &)> prepare, std::function<void(Stage &)> step)
{
    states_.append(ScreenState{std::move(name), std::move(prepare), std::move(step)});
    return *this;
}

QVariantMap Screen::initialProperties(test::AppStoreFixture &fixture) const
{
    return properties_ ? properties_(fixture) : fixture.properties();
}

ScreenRegistration::ScreenRegistration(Screen screen)
{
    screens().append(std::move(screen));
}

const QList<Screen> &registeredScreens()
{
    return screens();
}

}  // namespace velmora::screens
