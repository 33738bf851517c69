/*
 * Reads the menu and tooltip of a tray item over the session bus and sends clicks to it, as a
 * desktop's tray would. Each reader opens its own named connection, which lives as long as the
 * object. The menu and tooltip reads go through call(), which waits for the reply and turns an
 * error or a timeout into an empty result, whereas click() hands back the pending call without
 * waiting.
 */
#include "trayplugin/tray_reader.h"

#include "support/child_process.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QUuid>

namespace velmora::test {

namespace {

const QString menuPath = QStringLiteral("/MenuBar");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

MenuEntry entryOf(int id, const QVariantMap &properties)
{
    MenuEntry entry;
    entry.id = id;
    entry.label = properties.value(QStringLiteral("label")).toString();
    entry.separator = properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
    // A menu may leave out properties that have their default value, so a missing "enabled" or
    // "visible" counts as true.
    entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
    entry.visible = properties.value(QStringLiteral("visible"), true).toBool();
    entry.checkable = !properties.value(QStringLiteral("toggle-type")).toString().isEmpty();
    entry.checked = properties.value(QStringLiteral("toggle-state")).toInt() == 1;
    return entry;
}

// A layout node (ia{sv}av): its own id and properties, its children's.
void readNode(const QDBusArgument &argument, int depth, QList<MenuEntry> &entries)
{
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    // Only the direct children of the root are collected. The root itself is depth 0, and entries
    // of submenus, from depth 2 on, are walked but not added.
    if (depth == 1)
        entries.append(entryOf(id, properties));
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        readNode(child.variant().value<QDBusArgument>(), depth + 1, entries);
    }
    argument.endArray();
    argument.endStructure();
}

}  // namespace

// Qt keeps connections in a process-wide registry by name. The random part gives each reader its
// own, so the destructor can't close one that another reader is using.
TrayReader::TrayReader(QString service)
    : service_(std::move(service)),
      connectionName_(QStringLiteral("velmora-test-host-") + QUuid::createUuid().toString(QUuid::Id128))
{
    QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
}

TrayReader::~TrayReader()
{
    QDBusConnection::disconnectFromBus(connectionName_);
}

std::optional<QDBusMessage> TrayReader::call(const QDBusMessage &message, int timeoutMs)
{
    QDBusPendingCall pending = QDBusConnection(connectionName_).asyncCall(message, timeoutMs);
    // Waits 1 second longer than the bus timeout, 4000 ms for a timeout of 3000, so the call's own
    // timeout error normally arrives first.
    if (!waitUntil([&] { return pending.isFinished(); }, timeoutMs + 1000) || pending.isError())
        return std::nullopt;
    return pending.reply();
}

std::optional<QList<MenuEntry>> TrayReader::menu(int timeoutMs)
{
    QDBusMessage show = QDBusMessage::createMethodCall(service_, menuPath, menuInterface, QStringLiteral("AboutToShow"));
    show << 0;
    if (!call(show, timeoutMs))
        return std::nullopt;
    QDBusMessage get = QDBusMessage::createMethodCall(service_, menuPath, menuInterface, QStringLiteral("GetLayout"));
    // Asks for the whole tree: parent 0 is the root, -1 sets no depth limit and the empty list
    // requests all properties.
    get << 0 << -1 << QStringList();
    const std::optional<QDBusMessage> reply = call(get, timeoutMs);
    if (!reply || reply->arguments().size() != 2)
        return std::nullopt;
    QList<MenuEntry> entries;
    // The reply holds a revision number first and the layout second.
    readNode(reply->arguments().at(1).value<QDBusArgument>(), 0, entries);
    return entries;
}

std::optional<QString> TrayReader::toolTip(int timeoutMs)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service_, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
    const std::optional<QDBusMessage> reply = call(get, timeoutMs);
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    // (sa(iiay)ss): icon name, icon pixmaps, title, description.
    const QDBusArgument tip = reply->arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    QString icon, title, description;
    tip.beginStructure();
    tip >> icon;
    tip.beginArray();
    // The icon data is thrown away but still has to be read, because the title comes after it in
    // the stream.
    while (!tip.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        tip.beginStructure();
        tip >> width >> height >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> description;
    tip.endStructure();
    return title;
}

QDBusPendingCall TrayReader::click(int id)
{
    QDBusMessage event = QDBusMessage::createMethodCall(service_, menuPath, menuInterface, QStringLiteral("Event"));
    // The payload must be wrapped as a variant and the timestamp must be unsigned, or the message
    // would have a different signature from the one Event takes.
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return QDBusConnection(connectionName_).asyncCall(event, 60000);
}

}  // namespace velmora::test
