/*
 * Switches start-at-login on and off through an autostart desktop entry, with the file itself as
 * the only stored state. registerItem() writes the entry, unregisterItem() deletes it, and
 * status() reads it back and compares its program with this one. quotedExecArgument() applies two
 * layers of escaping; readEntry() and then firstExecArgument() remove them in reverse order, so a
 * change to one side needs the matching change on the other.
 */
#include "trayplugin/login_item.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

namespace velmora::tray {

namespace {

const QString entryName = QStringLiteral("velmora.desktop");
const QString loginArgument = QStringLiteral("--login-item");

// Undoes the string escapes of a value (\s \n \t \r \\).
QString unescapeString(const QString &value)
{
    QString out;
    out.reserve(value.size());
    // A single left-to-right pass, so an escaped backslash is consumed before what follows it: two
    // backslashes and an n give a backslash and an n, not a line break. A lone backslash at the
    // end is kept.
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        default: out += next; break;
        }
    }
    return out;
}

// The keys of the [Desktop Entry] group, values unescaped.
QHash<QString, QString> readEntry(const QString &path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Another group's header ends the group, so same-named keys there cannot replace
            // these.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inGroup || equals <= 0)
            continue;
        // Splits at the first '=', so the value may contain more of them. Trimming comes before
        // unescaping, which lets outer spaces written as \s survive; a repeated key keeps its last
        // value.
        keys.insert(line.left(equals).trimmed(), unescapeString(line.mid(equals + 1).trimmed()));
    }
    return keys;
}

}  // namespace

QString quotedExecArgument(const QString &argument)
{
    // For example, /opt/a$b becomes "/opt/a\$b" in the loop and "/opt/a\\$b" after the final
    // replacement.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // The value is a string too: its backslashes are escaped once more.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return quoted;
}

// Expects a value whose string escapes are already undone, as readEntry() returns it. An unclosed
// quote gives an empty result, which cannot match the non-empty program_ in status().
QString firstExecArgument(const QString &exec)
{
    const QString value = exec.trimmed();
    if (!value.startsWith(u'"'))
        return value.section(u' ', 0, 0);
    QString argument;
    for (qsizetype i = 1; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'"')
            return argument;
        if (c == u'\\' && i + 1 < value.size())
            argument += value.at(++i);
        else
            argument += c;
    }
    return QString();  // no closing quote
}

LoginItem::LoginItem(QString program, QString folder)
    : program_(std::move(program)), folder_(std::move(folder))
{
}

LoginItem LoginItem::current()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString program = QCoreApplication::applicationFilePath();
    // A path that is not absolute becomes an empty one, which makes status() answer notFound and
    // registerItem() refuse.
    return LoginItem(QFileInfo(program).isAbsolute() ? program : QString(), config + QStringLiteral("/autostart"));
}

QString LoginItem::entryPath() const
{
    return folder_ + u'/' + entryName;
}

QString LoginItem::entryText() const
{
    // Both values go into one arg() call, which substitutes in a single pass; with chained calls,
    // a "%2" inside the path would be replaced by the login argument.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velmora\n"
                          "Icon=velmora\n"
                          "Exec=%1 %2\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quotedExecArgument(program_), loginArgument);
}

LoginItem::Status LoginItem::status() const
{
    if (program_.isEmpty())
        return notFound;
    const QHash<QString, QString> keys = readEntry(entryPath());
    if (keys.isEmpty())
        return notRegistered;
    const bool hidden = keys.value(QStringLiteral("Hidden")) == QLatin1String("true");
    const bool disabled = keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false");
    // An entry naming another program path, such as one left from before the application moved,
    // counts as not registered, and registerItem() then overwrites it. A missing enabled key does
    // not count as disabled.
    if (hidden || disabled || firstExecArgument(keys.value(QStringLiteral("Exec"))) != program_)
        return notRegistered;
    return enabled;
}

bool LoginItem::registerItem(QString *error) const
{
    if (program_.isEmpty()) {
        *error = QString::fromUtf8("O caminho do Velmora é desconhecido.");
        return false;
    }
    if (!QDir().mkpath(folder_)) {
        *error = QString::fromUtf8("Não foi possível criar a pasta %1.").arg(folder_);
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the entry only in commit(), so a failed
    // write leaves an earlier entry as it was.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText().toUtf8()) < 0 || !file.commit()) {
        *error = QString::fromUtf8("Não foi possível guardar %1: %2").arg(entryPath(), file.errorString());
        return false;
    }
    return true;
}

bool LoginItem::unregisterItem(QString *error) const
{
    QFile file(entryPath());
    // A missing file is already the wanted state, so repeated calls succeed.
    if (!file.exists() || file.remove())
        return true;
    *error = QString::fromUtf8("Não foi possível remover %1: %2").arg(entryPath(), file.errorString());
    return false;
}

}  // namespace velmora::tray
